#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace tallyvane::judge {

// Ends a run with one line and a status.
struct RunFailure {
    std::string line;
    int status;
};

// A run's one coroutine waits here, and whatever ends the run (the browser gone, Ctrl-C) cuts
// the wait short: the first failure is kept and thrown from every wait after it.
class RunStop {
public:
    explicit RunStop(boost::asio::io_context& io) : wake_(io) {}

    void fail(RunFailure failure);
    // Called once, with the failure's line, when the first failure comes: to end whatever
    // else waits (calls to the browser) at once.
    void on_fail(std::function<void(const std::string&)> handler) { onFail_ = std::move(handler); }
    // Throws the failure, if any.
    void check() const;
    // Until `time` has passed or something wakes the run; then check().
    boost::asio::awaitable<void> wait(std::chrono::steady_clock::duration time);
    void wake() { wake_.cancel(); }

private:
    boost::asio::steady_timer wake_;
    std::optional<RunFailure> failure_;
    std::function<void(const std::string&)> onFail_;
};

}  // namespace tallyvane::judge
