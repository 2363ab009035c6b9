#include "bridge/event_subscriber.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>

namespace tallyvane::bridge {

namespace asio = boost::asio;

namespace {
// No length: the stream runs until the connection closes. "retry" asks EventSource to come back
// a second after a restart of the bridge rather than after its default three.
constexpr std::string_view kHead =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: text/event-stream\r\n"
    "Cache-Control: no-store\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "X-Accel-Buffering: no\r\n"
    "Connection: close\r\n"
    "\r\n"
    "retry: 1000\n\n";
}  // namespace

EventSubscriber::EventSubscriber(asio::ip::tcp::socket socket, FeedHub& hub, const BridgeLimits& limits)
    : socket_(std::move(socket)), deadline_(socket_.get_executor()), hub_(hub), limits_(limits),
      outbox_(limits.queueLimit) {}

void EventSubscriber::start(bool headOnly) {
    if (headOnly) {
        ended_ = true;
        const auto head = kHead.substr(0, kHead.find("\r\n\r\n") + 4);
        return write(head, nullptr);
    }
    hub_.join(this);
    write(kHead, nullptr);
    if (const auto& latest = hub_.latest()) deliver(latest);
    read();
}

bool EventSubscriber::deliver(const std::shared_ptr<const FeedMessage>& message) {
    if (ended_) return false;
    if (!outbox_.add(message)) {
        hub_.count_too_slow();
        ended_ = true;
        // The hub is going through its list and drops this one itself: only the socket closes here.
        if (!writing_) close();
        return false;
    }
    if (!writing_) write_next();
    return true;
}

void EventSubscriber::keep_alive() {
    if (ended_ || !outbox_.empty()) return;
    commentDue_ = true;
    if (!writing_) write_next();
}

// A display that closes its end is noticed here; anything it sends is dropped.
void EventSubscriber::read() {
    socket_.async_read_some(asio::buffer(discard_), [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
        if (!ec) return self->read();
        if (ec != asio::error::operation_aborted) self->end();
    });
}

void EventSubscriber::write_next() {
    if (!outbox_.empty()) {
        auto message = outbox_.front();
        const std::string_view event = message->event;
        return write(event, std::move(message));
    }
    if (commentDue_) {
        commentDue_ = false;
        write(kKeepAliveComment, nullptr);
    }
}

// holding keeps the bytes alive while they are written.
void EventSubscriber::write(std::string_view bytes, std::shared_ptr<const FeedMessage> holding) {
    writing_ = true;
    deadline_.expires_after(limits_.writeDeadline);
    deadline_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (!ec && self->writing_) self->end();  // not taken in time: the write fails and ends the stream
    });
    asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()),
                      [self = shared_from_this(), holding = std::move(holding)](boost::system::error_code ec, std::size_t) {
                          self->writing_ = false;
                          self->deadline_.cancel();
                          if (ec) return self->end();
                          if (!self->headWritten_) {
                              self->headWritten_ = true;
                          } else if (holding) {
                              self->outbox_.pop();
                          }
                          if (self->ended_) return self->end();
                          self->write_next();
                      });
}

void EventSubscriber::end() {
    ended_ = true;
    hub_.leave(this);
    close();
}

void EventSubscriber::close() {
    if (!socket_.is_open()) return;
    boost::system::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    socket_.close(ignored);
    deadline_.cancel();
}

}  // namespace tallyvane::bridge
