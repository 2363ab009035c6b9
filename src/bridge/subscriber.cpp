#include "bridge/subscriber.hpp"

#include "bridge/feed_hub.hpp"

#include <boost/asio/buffer.hpp>

#include <array>
#include <utility>
#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace tallyvane::bridge {

namespace asio = boost::asio;
using asio::ip::tcp;

Subscriber::Subscriber(tcp::socket socket, FeedHub& hub, const BridgeLimits& limits)
    : socket_(std::move(socket)), limits_(limits), hub_(hub), deadline_(socket_.get_executor()) {}

Subscriber::~Subscriber() { hub_.leave(this); }

bool Subscriber::deliver(std::span<const Message> messages) {
    while (!messages.empty()) {
        if (!taking_) return false;
        // Far from the limit the rest goes at once; near it one at a time, so that a subscriber
        // is let go at the very datagram that puts it 64 behind, and no more of them reach it.
        const bool near = too_slow(datagramsWaiting_ + messages.size(), sent_.most(), limits_.queueLimit);
        const std::size_t count = near ? 1 : messages.size();
        for (const Message& message : messages.first(count)) {
            pieces_.push_back({message, form_of(*message), true});
            ++datagramsWaiting_;
        }
        messages = messages.subspan(count);
        if (writable_ && !waitingForRoom_) write();
        if (!taking_) return false;
        // The send queue is asked only when the datagrams handed to it could make up the rest.
        if (near && too_slow(datagramsWaiting_, in_send_queue(), limits_.queueLimit)) {
            become_too_slow();
            return false;
        }
    }
    return taking_;
}

void Subscriber::join() {
    hub_.join(this);
    if (const Message& latest = hub_.latest()) deliver({&latest, 1});
}

void Subscriber::allow_writing() {
    writable_ = true;
    boost::system::error_code ec;
    socket_.non_blocking(true, ec);
    if (ec) return end();
    write();
}

void Subscriber::send(std::string_view bytes, std::shared_ptr<const void> owner) {
    pieces_.push_back({std::move(owner), bytes, false});
    if (writable_ && !waitingForRoom_) write();
}

void Subscriber::write() {
    while (!pieces_.empty() && !closed_) {
        // One system call takes as many pieces as it can gather.
        std::array<asio::const_buffer, 64> buffers{};
        std::size_t count = 0;
        for (const Piece& piece : pieces_) {
            if (count == buffers.size()) break;
            const std::string_view bytes = count == 0 ? piece.bytes.substr(frontWritten_) : piece.bytes;
            buffers[count++] = asio::buffer(bytes.data(), bytes.size());
        }
        boost::system::error_code ec;
        const std::size_t bytes = socket_.write_some(buffers, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) return wait_for_room();
        if (ec) return end();
        written(bytes);
    }
    if (closed_) return;
    deadline_.cancel();
    if (finishing_) close_send_side();
}

void Subscriber::written(std::size_t bytes) {
    while (bytes > 0 && !pieces_.empty()) {
        const Piece& front = pieces_.front();
        const std::size_t rest = front.bytes.size() - frontWritten_;
        if (bytes < rest) {
            frontWritten_ += bytes;
            written_ += bytes;
            return;
        }
        bytes -= rest;
        written_ += rest;
        if (front.datagram) {
            sent_.sent(written_);
            --datagramsWaiting_;
        }
        pieces_.pop_front();
        frontWritten_ = 0;
    }
    // Pieces of no bytes (none are made) would stay at the front; they are let go with it.
    while (!pieces_.empty() && pieces_.front().bytes.empty()) pieces_.pop_front();
}

void Subscriber::wait_for_room() {
    waitingForRoom_ = true;
    deadline_.expires_after(limits_.writeDeadline);
    deadline_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (!ec && self->waitingForRoom_) self->end();  // not taken in time
    });
    socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](boost::system::error_code ec) {
        self->waitingForRoom_ = false;
        if (ec == asio::error::operation_aborted) return;
        if (ec) return self->end();
        self->write();
    });
}

std::size_t Subscriber::in_send_queue() {
    int unsent = 0;  // not yet sent; what is sent and not yet acknowledged is on its way
    if (::ioctl(socket_.native_handle(), SIOCOUTQNSD, &unsent) != 0) unsent = 0;
    return sent_.waiting(written_, static_cast<std::uint64_t>(unsent));
}

void Subscriber::become_too_slow() {
    hub_.count_too_slow();
    // What waits in the bridge is let go, but a piece partly written goes out whole, so that the
    // display can still read the stream up to its end.
    const bool keepFront = frontWritten_ > 0;
    while (pieces_.size() > (keepFront ? 1u : 0u)) pieces_.pop_back();
    datagramsWaiting_ = keepFront && pieces_.front().datagram ? 1 : 0;
    taking_ = false;
    say_too_slow();
    finish();
}

void Subscriber::finish() {
    taking_ = false;
    hub_.leave(this);
    if (finishing_) return;
    finishing_ = true;
    if (writable_ && pieces_.empty() && !waitingForRoom_) close_send_side();
}

void Subscriber::close_send_side() {
    if (std::exchange(sendSideClosed_, true)) return;
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    deadline_.expires_after(limits_.requestDeadline);
    deadline_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (!ec) self->end();
    });
}

void Subscriber::end() {
    if (closed_) return;
    closed_ = true;
    taking_ = false;
    hub_.leave(this);
    pieces_.clear();
    boost::system::error_code ignored;
    socket_.close(ignored);
    deadline_.cancel();
    stopped();
}

}  // namespace tallyvane::bridge
