/*
 * Sends the feed to one display over WebSocket. start joins the hub, runs the beast handshake,
 * then drops the beast stream. From then on the Subscriber write loop sends raw frames, and this
 * class reads and answers the display's frames itself. A silence timer pings after pingAfter
 * without incoming bytes and ends the connection after a second such period. closeSent_ records
 * that a close frame is queued; after it, no ping or pong is sent, and the display's close ends
 * the socket.
 */
#include "bridge/websocket_subscriber.hpp"

#include <boost/asio/buffer.hpp>

namespace tallyvane::bridge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

namespace {
// What a display may send in one frame: nothing is expected but control frames, and nothing is kept.
constexpr std::size_t kIncomingLimit = 4 * 1024;

// Built once and shared by every subscriber. send is given no owner for these frames.
const std::string kPing = server_frame(Opcode::ping, {});
const std::string kTooSlow = server_frame(Opcode::close, close_payload(kPolicyViolation, "too slow"));
}  // namespace

WebSocketSubscriber::WebSocketSubscriber(asio::ip::tcp::socket socket, FeedHub& hub, const BridgeLimits& limits)
    : Subscriber(std::move(socket), hub, limits), silence_(socket_.get_executor()) {}

void WebSocketSubscriber::start(beast::http::request<beast::http::string_body> request) {
    handshake_.emplace(socket_);
    // The handshake gets the request deadline; there is no idle timeout, since the silence timer
    // does that work.
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = limits_.requestDeadline;
    timeouts.idle_timeout = websocket::stream_base::none();
    handshake_->set_option(timeouts);
    // Joined before the handshake, so that a display that has its 101 gets every datagram from
    // then on; what comes meanwhile waits in the bridge.
    join();
    handshake_->async_accept(request, [self = shared_from_this(), this](beast::error_code ec) {
        // The beast stream serves only the handshake and is dropped once it ends, either way.
        handshake_.reset();
        if (ec) return end();
        allow_writing();
        await_silence();
        read();
    });
}

void WebSocketSubscriber::say_too_slow() {
    closeSent_ = true;
    send(kTooSlow);
}

void WebSocketSubscriber::read() {
    socket_.async_read_some(asio::buffer(chunk_), [self = shared_from_this(), this](beast::error_code ec,
                                                                                    std::size_t size) {
        if (ec) {
            if (ec != asio::error::operation_aborted) end();
            return;
        }
        // Any bytes from the display count as life: the pending ping is forgiven and the silence
        // timer restarts.
        pinged_ = false;
        await_silence();
        incoming_.append(chunk_.data(), size);
        take_frames();
        if (!closed()) read();
    });
}

void WebSocketSubscriber::take_frames() {
    while (const auto read = read_client_frame(incoming_, kIncomingLimit)) {
        if (const auto* refusal = std::get_if<FrameRefusal>(&*read)) {
            // After a refusal the rest of the buffer cannot be framed, so it is dropped and the
            // close carries the code with no reason.
            incoming_.clear();
            return close_with(close_payload(refusal->code, {}));
        }
        const auto& frame = std::get<ClientFrame>(*read);
        // Text, binary, continuation and pong frames are discarded once their bytes are erased.
        incoming_.erase(0, frame.size);
        if (frame.opcode == Opcode::ping && !closeSent_) {
            auto pong = std::make_shared<const std::string>(server_frame(Opcode::pong, frame.payload));
            // The pong's string is its own owner, so the bytes live until they are written.
            send(*pong, pong);
        } else if (frame.opcode == Opcode::close) {
            // The answer to a close of ours ends it; a close of the display's is echoed.
            if (closeSent_) return end();
            // Echoes only the display's two-byte code. The payload is empty when the display sent
            // none.
            return close_with(frame.payload.substr(0, 2));
        }
    }
}

void WebSocketSubscriber::close_with(std::string payload) {
    // At most one close frame is queued, but finish runs every time.
    if (!closeSent_) {
        closeSent_ = true;
        auto close = std::make_shared<const std::string>(server_frame(Opcode::close, payload));
        send(*close, close);
    }
    finish();
}

void WebSocketSubscriber::await_silence() {
    silence_.expires_after(limits_.pingAfter);
    silence_.async_wait([self = shared_from_this(), this](boost::system::error_code ec) {
        if (ec || closed()) return;
        // A ping already sent and still no bytes for another pingAfter ends the connection.
        if (std::exchange(pinged_, true)) return end();
        if (!closeSent_) send(kPing);
        await_silence();
    });
}

}  // namespace tallyvane::bridge
