#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tallyvane::judge {

// What went wrong talking to the browser, in one line.
struct DevToolsError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A client of Chromium's DevTools protocol over the browser's pipes (each message a JSON text
// ended by a zero byte): commands with their answers, events as they come, pages reached
// through flat sessions. Everything runs on the io_context's one thread.
class DevToolsConnection {
public:
    using Json = nlohmann::json;
    using EventHandler = std::function<void(const std::string& method, const Json& params, const std::string& session)>;

    explicit DevToolsConnection(boost::asio::io_context& io);

    // Takes the browser's pipes (commands: to it; answers: from it) and starts reading.
    void open(int commands, int answers);

    // Sends a command (to a page's session, or to the browser with none) and gives its result
    // once answered. Throws DevToolsError for an error answer, no answer within timeout, or a
    // connection gone.
    boost::asio::awaitable<Json> call(std::string method, Json params = Json::object(), std::string session = {},
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Sends a command whose answer nobody waits for.
    void send(std::string method, Json params, std::string session);

    // Ends every call still waiting for its answer at once, each with why, and sends nothing
    // more: for a run that stops, so that no call holds it up until its timeout.
    void give_up(const std::string& why);

    void on_event(EventHandler handler) { onEvent_ = std::move(handler); }
    // Called once when the browser's end of the pipes goes, with why.
    void on_closed(std::function<void(const std::string&)> handler) { onClosed_ = std::move(handler); }

private:
    struct Pending {
        explicit Pending(boost::asio::io_context& io) : timer(io) {}
        boost::asio::steady_timer timer;
        std::optional<Json> answer;
    };

    std::int64_t queue(std::string method, Json params, const std::string& session);
    void write_next();
    void read_next();
    void dispatch(std::string_view text);
    void lost(const std::string& why);

    boost::asio::io_context& io_;
    boost::asio::posix::stream_descriptor commands_;
    boost::asio::posix::stream_descriptor answers_;
    std::string received_;
    std::deque<std::string> outbox_;
    bool writing_ = false;
    std::int64_t nextId_ = 1;
    std::map<std::int64_t, std::shared_ptr<Pending>> pending_;
    std::optional<std::string> gone_;  // why the connection is no longer there
    EventHandler onEvent_;
    std::function<void(const std::string&)> onClosed_;
};

}  // namespace tallyvane::judge
