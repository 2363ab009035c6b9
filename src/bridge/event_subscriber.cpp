#include "bridge/event_subscriber.hpp"

#include <boost/asio/buffer.hpp>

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

void EventSubscriber::start(bool headOnly) {
    allow_writing();
    read();  // the display's end closes the socket, after the head alone too
    if (headOnly) {
        send(kHead.substr(0, kHead.find("\r\n\r\n") + 4));
        return finish();
    }
    send(kHead);
    join();
}

void EventSubscriber::keep_alive() {
    if (taking() && nothing_waits()) send(kKeepAliveComment);
}

// A display that closes its end is noticed here; anything it sends is dropped.
void EventSubscriber::read() {
    socket_.async_read_some(asio::buffer(discard_), [self = shared_from_this(), this](boost::system::error_code ec,
                                                                                      std::size_t) {
        if (!ec) return read();
        if (ec != asio::error::operation_aborted) end();
    });
}

}  // namespace tallyvane::bridge
