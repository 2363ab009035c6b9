/*
 * Speaks Chromium's DevTools protocol over the two pipe descriptors. Outgoing messages are queued
 * as NUL-terminated JSON and written one at a time. Incoming messages are read up to each NUL and
 * handed either to the call waiting on their id or to the event handler. open must come first: it
 * gives the streams their descriptors and starts the read loop. gone_ holds the first reason the
 * connection stopped, and once it is set nothing more is written and every waiting call wakes.
 */
#include "judge/devtools_connection.hpp"

#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace tallyvane::judge {

namespace asio = boost::asio;

DevToolsConnection::DevToolsConnection(asio::io_context& io) : io_(io), commands_(io), answers_(io) {}

void DevToolsConnection::open(int commands, int answers) {
    commands_.assign(commands);
    answers_.assign(answers);
    read_next();
}

std::int64_t DevToolsConnection::queue(std::string method, Json params, const std::string& session) {
    // Each message gets the next id, one more than the last, which is how dispatch matches an
    // answer to its call.
    const std::int64_t id = nextId_++;
    Json message{{"id", id}, {"method", std::move(method)}, {"params", std::move(params)}};
    if (!session.empty()) message["sessionId"] = session;
    // The replace handler turns invalid UTF-8 into U+FFFD instead of throwing; -1 gives the
    // compact form.
    outbox_.push_back(message.dump(-1, ' ', false, Json::error_handler_t::replace));
    // The NUL frames each message on the pipe; read_next splits what comes back on the same byte.
    outbox_.back().push_back('\0');
    // Only one async_write runs at a time, because the front string is popped only in its handler,
    // after the write has finished with it.
    if (!writing_) write_next();
    return id;
}

void DevToolsConnection::write_next() {
    if (outbox_.empty() || gone_) {
        writing_ = false;
        return;
    }
    writing_ = true;
    asio::async_write(commands_, asio::buffer(outbox_.front()), [this](boost::system::error_code ec, std::size_t) {
        outbox_.pop_front();
        // On error the failed message is already dropped; lost records why and tells onClosed_.
        if (ec) return lost("writing to Chromium failed: " + ec.message());
        write_next();
    });
}

void DevToolsConnection::send(std::string method, Json params, std::string session) {
    // Fire and forget: after the connection is gone this does nothing, where call throws.
    if (!gone_) queue(std::move(method), std::move(params), session);
}

asio::awaitable<DevToolsConnection::Json> DevToolsConnection::call(std::string method, Json params,
                                                                   std::string session,
                                                                   std::chrono::milliseconds timeout) {
    if (gone_) throw DevToolsError(*gone_);
    auto pending = std::make_shared<Pending>(io_);
    // The timer serves as both timeout and wake-up: dispatch cancels it when the answer arrives,
    // and give_up and lost cancel it on loss; redirect_error keeps cancellation from throwing.
    pending->timer.expires_after(timeout);
    const std::int64_t id = queue(method, std::move(params), session);
    pending_[id] = pending;
    boost::system::error_code ec;
    co_await pending->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // Erased whatever woke it, so an answer that comes after the timeout finds no entry and
    // dispatch drops it.
    pending_.erase(id);
    if (!pending->answer) {
        if (gone_) throw DevToolsError(*gone_);
        // Whole seconds by integer division: a timeout of 2500 ms reads "within 2 s", and one
        // under 1000 ms reads "0 s".
        throw DevToolsError("Chromium did not answer " + method + " within " +
                            std::to_string(timeout.count() / 1000) + " s");
    }
    const Json& answer = *pending->answer;
    if (const auto error = answer.find("error"); error != answer.end()) {
        throw DevToolsError(method + " failed: " + error->value("message", std::string("unknown error")));
    }
    // An answer without "result" gives an empty object.
    co_return answer.value("result", Json::object());
}

void DevToolsConnection::read_next() {
    // A screencast frame of the display, base64, is the largest message.
    constexpr std::size_t kLargest = 64 * 1024 * 1024;
    asio::async_read_until(
        answers_, asio::dynamic_buffer(received_, kLargest), '\0', [this](boost::system::error_code ec, std::size_t size) {
            // After give_up or lost the loop stops here without reporting again.
            if (gone_) return;
            if (ec) {
                return lost(ec == asio::error::eof ? "Chromium closed its DevTools pipe"
                                                   : "reading from Chromium failed: " + ec.message());
            }
            // size counts the NUL, hence size - 1; bytes past it stay in received_ for the next
            // read.
            dispatch(std::string_view(received_).substr(0, size - 1));
            received_.erase(0, size);
            read_next();
        });
}

void DevToolsConnection::dispatch(std::string_view text) {
    // Parsed without exceptions: malformed text gives a discarded value, which is not an object
    // and is ignored.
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
    // A screencast frame's params hold the picture: handed on, not copied.
    static const Json kNoParams = Json::object();
    const auto params = message.find("params");
    onEvent_(method->get<std::string>(), params != message.end() ? *params : kNoParams,
             message.value("sessionId", std::string()));
}

// Like lost, but onClosed_ is not called; either way only the first reason is kept.
void DevToolsConnection::give_up(const std::string& why) {
    if (gone_) return;
    gone_ = why;
    for (auto& [id, pending] : pending_) pending->timer.cancel();
}

void DevToolsConnection::lost(const std::string& why) {
    if (gone_) return;
    gone_ = why;
    for (auto& [id, pending] : pending_) pending->timer.cancel();
    if (onClosed_) onClosed_(why);
}

}  // namespace tallyvane::judge
