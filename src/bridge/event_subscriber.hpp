#pragma once

#include "bridge/bridge_limits.hpp"
#include "bridge/feed_hub.hpp"
#include "bridge/outbox.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <memory>
#include <string>

namespace tallyvane::bridge {

// A display on /events: the answer's head, then one server-sent event a datagram, the latest
// first, and a comment line when the stream has been idle. The stream ends with the connection.
class EventSubscriber : public std::enable_shared_from_this<EventSubscriber> {
public:
    EventSubscriber(boost::asio::ip::tcp::socket socket, FeedHub& hub, const BridgeLimits& limits);
    EventSubscriber(const EventSubscriber&) = delete;
    EventSubscriber& operator=(const EventSubscriber&) = delete;
    ~EventSubscriber() { hub_.leave(this); }

    // Writes the answer's head and joins the hub; a HEAD request gets the head alone.
    void start(bool headOnly);

    // False when the subscriber fell too far behind: its stream ends and takes nothing more.
    bool deliver(const std::shared_ptr<const FeedMessage>& message);
    void keep_alive();

private:
    void read();
    void write_next();
    void write(std::string_view bytes, std::shared_ptr<const FeedMessage> holding);
    void end();    // leaves the hub and closes
    void close();  // the stream ends: what was written goes out, then the connection closes

    boost::asio::ip::tcp::socket socket_;
    boost::asio::steady_timer deadline_;
    FeedHub& hub_;
    const BridgeLimits& limits_;
    Outbox outbox_;
    bool writing_ = false;
    bool headWritten_ = false;
    bool commentDue_ = false;
    bool ended_ = false;
    std::array<char, 512> discard_{};  // whatever the display sends after its request
};

}  // namespace tallyvane::bridge
