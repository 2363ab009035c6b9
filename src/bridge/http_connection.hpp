#pragma once

#include "bridge/bridge_limits.hpp"
#include "bridge/feed_hub.hpp"
#include "web/answer.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <memory>
#include <optional>
#include <string>

namespace tallyvane::bridge {

// One HTTP/1.1 connection until it becomes a subscriber: reads requests, kept alive, and
// answers them, or hands the connection to a WebSocket or event-stream subscriber.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
public:
    // ownPort: the listening port in decimal, which Host may name.
    HttpConnection(boost::asio::ip::tcp::socket socket, FeedHub& hub, const BridgeLimits& limits,
                   const std::string& ownPort);

    void start() { read_request(); }

private:
    void read_request();
    void on_request(boost::beast::error_code ec);
    // Which CORS headers an answer carries: none, the one that lets any origin read it, or
    // those of an answer to a preflight request as well.
    enum class Cors { none, read, preflight };
    void answer(const web::Answer& answer, bool keepAlive, bool withBody, Cors cors);

    boost::beast::tcp_stream stream_;
    FeedHub& hub_;
    const BridgeLimits& limits_;
    const std::string& ownPort_;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
    boost::beast::http::response<boost::beast::http::string_body> response_;
    bool first_ = true;
};

}  // namespace tallyvane::bridge
