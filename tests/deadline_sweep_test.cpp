#include "web/deadline_sweep.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace tallyvane::web {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::tcp;

// A sweep closes only the sockets whose deadline has passed, and stops once no connection is
// left, so an idle server wakes for nothing.
TEST(DeadlineSweep, ClosesOnlyPassedDeadlinesAndStopsWhenNoneAreLeft) {
    boost::asio::io_context io;
    DeadlineSweep sweep(io, 1ms);
    tcp::socket passed(io, tcp::v4());
    tcp::socket waiting(io, tcp::v4());
    tcp::socket unset(io, tcp::v4());
    auto passedEntry = std::make_unique<DeadlineSweep::Entry>(passed);
    auto waitingEntry = std::make_unique<DeadlineSweep::Entry>(waiting);
    auto unsetEntry = std::make_unique<DeadlineSweep::Entry>(unset);
    passedEntry->expires_after(0s);
    waitingEntry->expires_after(1h);
    sweep.watch(*passedEntry);
    sweep.watch(*waitingEntry);
    sweep.watch(*unsetEntry);

    // A few turns of the loop, each ending with a handler run: the first sweep closes the socket.
    for (int turn = 0; turn < 10 && passed.is_open(); ++turn) io.run_one_for(5s);
    EXPECT_FALSE(passed.is_open());
    EXPECT_TRUE(waiting.is_open());
    EXPECT_TRUE(unset.is_open());

    passedEntry.reset();
    waitingEntry.reset();
    unsetEntry.reset();
    io.run_for(1s);
    EXPECT_TRUE(io.stopped());  // out of work at the next sweep, long before the second is up
}

}  // namespace
}  // namespace tallyvane::web
