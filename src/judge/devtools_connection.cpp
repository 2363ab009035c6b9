#include "judge/devtools_connection.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

namespace tallyvane::judge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

DevToolsConnection::DevToolsConnection(asio::io_context& io) : io_(io), socket_(io) {
    // A screencast frame of the display, base64, is the largest message.
    socket_.read_message_max(64 * 1024 * 1024);
}

asio::awaitable<void> DevToolsConnection::connect(unsigned short port, std::string path) {
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    boost::system::error_code ec;
    beast::get_lowest_layer(socket_).expires_after(std::chrono::seconds(10));
    co_await beast::get_lowest_layer(socket_).async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) co_await socket_.async_handshake("127.0.0.1:" + std::to_string(port), path,
                                              asio::redirect_error(asio::use_awaitable, ec));
    if (ec) throw DevToolsError("cannot reach Chromium's DevTools port " + std::to_string(port) + ": " + ec.message());
    beast::get_lowest_layer(socket_).expires_never();
    asio::co_spawn(io_, read_messages(), asio::detached);
}

std::int64_t DevToolsConnection::queue(std::string method, Json params, const std::string& session) {
    const std::int64_t id = nextId_++;
    Json message{{"id", id}, {"method", std::move(method)}, {"params", std::move(params)}};
    if (!session.empty()) message["sessionId"] = session;
    outbox_.push_back(message.dump(-1, ' ', false, Json::error_handler_t::replace));
    if (!writing_) write_next();
    return id;
}

void DevToolsConnection::write_next() {
    if (outbox_.empty() || gone_) {
        writing_ = false;
        return;
    }
    writing_ = true;
    socket_.text(true);
    socket_.async_write(asio::buffer(outbox_.front()), [this](beast::error_code ec, std::size_t) {
        outbox_.pop_front();
        if (ec) return lost("writing to Chromium failed: " + ec.message());
        write_next();
    });
}

void DevToolsConnection::send(std::string method, Json params, std::string session) {
    if (!gone_) queue(std::move(method), std::move(params), session);
}

asio::awaitable<DevToolsConnection::Json> DevToolsConnection::call(std::string method, Json params,
                                                                   std::string session,
                                                                   std::chrono::milliseconds timeout) {
    if (gone_) throw DevToolsError(*gone_);
    auto pending = std::make_shared<Pending>(io_);
    pending->timer.expires_after(timeout);
    const std::int64_t id = queue(method, std::move(params), session);
    pending_[id] = pending;
    boost::system::error_code ec;
    co_await pending->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    pending_.erase(id);
    if (!pending->answer) {
        if (gone_) throw DevToolsError(*gone_);
        throw DevToolsError("Chromium did not answer " + method + " within " +
                            std::to_string(timeout.count() / 1000) + " s");
    }
    const Json& answer = *pending->answer;
    if (const auto error = answer.find("error"); error != answer.end()) {
        throw DevToolsError(method + " failed: " + error->value("message", std::string("unknown error")));
    }
    co_return answer.value("result", Json::object());
}

asio::awaitable<void> DevToolsConnection::read_messages() {
    beast::flat_buffer buffer;
    while (!gone_) {
        boost::system::error_code ec;
        co_await socket_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            lost(ec == websocket::error::closed ? "Chromium closed its DevTools connection"
                                                : "Chromium's DevTools connection failed: " + ec.message());
            co_return;
        }
        dispatch(beast::buffers_to_string(buffer.data()));
        buffer.consume(buffer.size());
    }
}

void DevToolsConnection::dispatch(const std::string& text) {
    Json message = Json::parse(text, nullptr, false);
    if (!message.is_object()) return;
    if (const auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
        if (const auto pending = pending_.find(id->get<std::int64_t>()); pending != pending_.end()) {
            pending->second->answer = std::move(message);
            pending->second->timer.cancel();
        }
        return;
    }
    const auto method = message.find("method");
    if (method == message.end() || !method->is_string() || !onEvent_) return;
    onEvent_(method->get<std::string>(), message.value("params", Json::object()),
             message.value("sessionId", std::string()));
}

void DevToolsConnection::lost(const std::string& why) {
    if (gone_) return;
    gone_ = why;
    for (auto& [id, pending] : pending_) pending->timer.cancel();
    if (onClosed_) onClosed_(why);
}

void DevToolsConnection::close() {
    if (gone_) return;
    gone_ = "the DevTools connection was closed";
    onClosed_ = nullptr;
    for (auto& [id, pending] : pending_) pending->timer.cancel();
    boost::system::error_code ignored;
    beast::get_lowest_layer(socket_).socket().close(ignored);
}

}  // namespace tallyvane::judge
