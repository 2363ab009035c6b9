#pragma once

#include "bridge/subscriber.hpp"
#include "bridge/websocket_frames.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <array>
#include <optional>
#include <string>

namespace tallyvane::bridge {

// A display on /feed: every datagram as one WebSocket message, text when it is UTF-8, binary
// otherwise, the latest first. A too slow one is closed with 1008 "too slow". The display's
// frames are read only to answer its pings and its close; a display silent for `pingAfter`
// gets a ping, and is closed when as long again passes without anything from it.
class WebSocketSubscriber final : public Subscriber {
public:
    WebSocketSubscriber(boost::asio::ip::tcp::socket socket, FeedHub& hub, const BridgeLimits& limits);

    // Joins the hub and answers the upgrade request, already read whole.
    void start(boost::beast::http::request<boost::beast::http::string_body> request);

private:
    std::string_view form_of(const FeedMessage& message) const override { return message.frame; }
    void say_too_slow() override;
    void stopped() override { silence_.cancel(); }
    void read();
    void take_frames();
    // Sends a close frame (once) and finishes.
    void close_with(std::string payload);
    void await_silence();

    // The handshake only: the frames after it are the bridge's own.
    std::optional<boost::beast::websocket::stream<boost::asio::ip::tcp::socket&>> handshake_;
    boost::asio::steady_timer silence_;
    std::string incoming_;
    std::array<char, 4096> chunk_{};
    bool closeSent_ = false;
    bool pinged_ = false;
};

}  // namespace tallyvane::bridge
