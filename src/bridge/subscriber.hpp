#pragma once

#include "bridge/backlog.hpp"
#include "bridge/bridge_limits.hpp"
#include "bridge/feed_message.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string_view>

namespace tallyvane::bridge {

class FeedHub;
using Message = std::shared_ptr<const FeedMessage>;

// What a WebSocket and an event-stream subscriber share: the write loop. What is sent (each
// datagram in the kind's own form, and the kind's own bytes) goes to the socket at once behind
// what is already there, as much as the socket takes without waiting; the rest waits in the
// bridge until the socket has room. A subscriber for which `queueLimit` datagrams wait, in the
// bridge and in its socket's send queue, is too slow: it takes nothing more and is closed as
// its kind is closed.
class Subscriber : public std::enable_shared_from_this<Subscriber> {
public:
    Subscriber(boost::asio::ip::tcp::socket socket, FeedHub& hub, const BridgeLimits& limits);
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;
    virtual ~Subscriber();

    // The hub's datagrams, after what it already has. False once it takes no more (too slow,
    // finishing, or gone): the hub then lets go of it.
    bool deliver(std::span<const Message> messages);
    // The hub's regular tick.
    virtual void keep_alive() {}

protected:
    // The datagram as this kind sends it.
    virtual std::string_view form_of(const FeedMessage& message) const = 0;
    // What this kind sends last when it is too slow.
    virtual void say_too_slow() {}
    // The socket is closed: the kind's own timers stop.
    virtual void stopped() {}

    // Joins the hub: the latest datagram first, then each new one.
    void join();
    // Until then everything waits in the bridge: a handshake is under way on the socket.
    void allow_writing();
    // Bytes of the kind's own (a head, a ping), kept alive by `owner`, or static when it is null.
    void send(std::string_view bytes, std::shared_ptr<const void> owner = nullptr);
    // Takes no more datagrams; once what waits has gone out the send side ends, and the socket
    // closes when the display closes its end or after the request deadline.
    void finish();
    // At once: leaves the hub and closes the socket.
    void end();
    bool taking() const { return taking_; }
    bool closed() const { return closed_; }
    bool nothing_waits() const { return pieces_.empty(); }

    boost::asio::ip::tcp::socket socket_;
    const BridgeLimits& limits_;

private:
    struct Piece {
        std::shared_ptr<const void> owner;
        std::string_view bytes;
        bool datagram = false;
    };

    void write();  // as much as the socket takes now
    void written(std::size_t bytes);
    void wait_for_room();
    std::size_t in_send_queue();
    void become_too_slow();
    void close_send_side();

    FeedHub& hub_;
    std::deque<Piece> pieces_;
    std::size_t frontWritten_ = 0;      // of the front piece
    std::size_t datagramsWaiting_ = 0;  // among the pieces
    std::uint64_t written_ = 0;         // to the socket, in all
    SentDatagrams sent_;
    boost::asio::steady_timer deadline_;  // a write waiting for room; then the display's close
    bool writable_ = false;
    bool waitingForRoom_ = false;
    bool taking_ = true;
    bool finishing_ = false;
    bool sendSideClosed_ = false;
    bool closed_ = false;
};

}  // namespace tallyvane::bridge
