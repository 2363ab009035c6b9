#pragma once

#include "bridge/bridge_limits.hpp"
#include "bridge/feed_hub.hpp"
#include "bridge/outbox.hpp"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <memory>

namespace tallyvane::bridge {

// A display on /feed: every datagram as one WebSocket message, text when it is UTF-8, binary
// otherwise, the latest first. Its own reads only answer pings and notice a close.
class WebSocketSubscriber : public std::enable_shared_from_this<WebSocketSubscriber> {
public:
    WebSocketSubscriber(boost::asio::ip::tcp::socket socket, FeedHub& hub, const BridgeLimits& limits);
    WebSocketSubscriber(const WebSocketSubscriber&) = delete;
    WebSocketSubscriber& operator=(const WebSocketSubscriber&) = delete;
    ~WebSocketSubscriber() { hub_.leave(this); }

    // Joins the hub and answers the upgrade request, already read whole.
    void start(boost::beast::http::request<boost::beast::http::string_body> request);

    // False when the subscriber fell too far behind: it is closed with 1008 "too slow" and
    // takes nothing more.
    bool deliver(const std::shared_ptr<const FeedMessage>& message);

private:
    void read();
    void write();
    void close_too_slow();

    // On the bare socket: the WebSocket keeps its own deadlines, and a stream with deadlines of
    // its own below it costs every write some bookkeeping.
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> socket_;
    FeedHub& hub_;
    Outbox outbox_;
    boost::beast::flat_buffer incoming_;
    bool open_ = false;  // the handshake is done: messages may go out
    bool writing_ = false;
    bool ended_ = false;
};

}  // namespace tallyvane::bridge
