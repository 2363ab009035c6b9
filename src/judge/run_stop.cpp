/*
 * Records a run's first failure, reports it once, and wakes a waiting coroutine so it throws that
 * failure.
 */
#include "judge/run_stop.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tallyvane::judge {

void RunStop::fail(RunFailure failure) {
    // A later failure is dropped, but the waiter is still woken.
    if (failure_) return wake();
    failure_ = std::move(failure);
    if (onFail_) onFail_(failure_->line);
    wake();
}

void RunStop::check() const {
    if (failure_) throw *failure_;
}

boost::asio::awaitable<void> RunStop::wait(std::chrono::steady_clock::duration time) {
    wake_.expires_after(time);
    boost::system::error_code ignored;
    // The wait's error is ignored, so check alone decides whether waiting ends in a throw.
    co_await wake_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
    check();
}

}  // namespace tallyvane::judge
