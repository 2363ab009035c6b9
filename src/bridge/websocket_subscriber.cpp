#include "bridge/websocket_subscriber.hpp"

#include <boost/asio/buffer.hpp>

namespace tallyvane::bridge {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

namespace {
// What a display may send: nothing is expected but control frames, and nothing is kept.
constexpr std::size_t kIncomingLimit = 4 * 1024;
}  // namespace

WebSocketSubscriber::WebSocketSubscriber(boost::asio::ip::tcp::socket socket, FeedHub& hub, const BridgeLimits& limits)
    : socket_(std::move(socket)), hub_(hub), outbox_(limits.queueLimit) {
    // From here the WebSocket keeps its own deadlines: the handshake and the close, and a ping
    // to a display that has been silent, closed when even that gets no answer.
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = limits.requestDeadline;
    timeouts.idle_timeout = limits.pingAfter * 2;
    timeouts.keep_alive_pings = true;
    socket_.set_option(timeouts);
    socket_.read_message_max(kIncomingLimit);
}

void WebSocketSubscriber::start(beast::http::request<beast::http::string_body> request) {
    // Joined before the handshake, so that a display that has its 101 gets every datagram from
    // then on; what comes meanwhile waits in the outbox.
    hub_.join(this);
    if (const auto& latest = hub_.latest()) outbox_.add(latest);
    socket_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
        if (ec) {
            self->ended_ = true;
            self->hub_.leave(self.get());
            return;
        }
        self->open_ = true;
        if (self->outbox_.too_slow()) return self->close_too_slow();
        if (!self->outbox_.empty()) self->write();
        self->read();
    });
}

bool WebSocketSubscriber::deliver(const std::shared_ptr<const FeedMessage>& message) {
    if (ended_) return false;
    if (!outbox_.add(message)) {
        hub_.count_too_slow();
        ended_ = true;
        if (open_ && !writing_) close_too_slow();
        return false;
    }
    if (open_ && !writing_) write();
    return true;
}

void WebSocketSubscriber::read() {
    socket_.async_read(incoming_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) {
            self->ended_ = true;
            self->hub_.leave(self.get());
            return;
        }
        self->incoming_.clear();
        self->read();
    });
}

void WebSocketSubscriber::write() {
    // Held by the handler too: a subscriber found too slow lets go of its outbox mid-write.
    auto message = outbox_.front();
    writing_ = true;
    socket_.text(message->utf8);
    socket_.async_write(boost::asio::buffer(message->bytes), [self = shared_from_this(), message](beast::error_code ec,
                                                                                                  std::size_t) {
        self->writing_ = false;
        if (ec) {
            self->ended_ = true;
            self->hub_.leave(self.get());
            return;
        }
        if (self->outbox_.too_slow()) return self->close_too_slow();
        self->outbox_.pop();
        if (!self->outbox_.empty() && !self->ended_) self->write();
    });
}

// The display's own reconnect logic then starts over with the latest state.
void WebSocketSubscriber::close_too_slow() {
    socket_.async_close(websocket::close_reason(websocket::close_code::policy_error, "too slow"),
                        [self = shared_from_this()](beast::error_code) {});
}

}  // namespace tallyvane::bridge
