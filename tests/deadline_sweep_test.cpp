#include "web/deadline_sweep.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>

namespace tallyvane::web {
namespace {

using namespace std::chrono_literals;
using Clock = DeadlineSweep::Clock;

// A sweep ends only the connections whose deadline has passed, comes once per interval, and is
// never due while no connection is left, so an idle server wakes for nothing.
TEST(DeadlineSweep, EndsOnlyPassedDeadlinesAndIsNeverDueWithoutConnections) {
    const Clock::time_point start{};
    DeadlineSweep sweep(1s);
    EXPECT_FALSE(sweep.wait_before_sweep(start));

    auto passed = std::make_unique<DeadlineSweep::Entry>();
    auto waiting = std::make_unique<DeadlineSweep::Entry>();
    auto unset = std::make_unique<DeadlineSweep::Entry>();
    passed->expires_at(start + 500ms);
    waiting->expires_at(start + 1h);
    for (auto* entry : {passed.get(), waiting.get(), unset.get()}) sweep.watch(*entry, start);
    EXPECT_EQ(sweep.wait_before_sweep(start), 1s);
    EXPECT_EQ(sweep.wait_before_sweep(start + 400ms), 600ms);

    std::set<DeadlineSweep::Entry*> ended;
    const auto end = [&](DeadlineSweep::Entry& entry) {
        ended.insert(&entry);
        if (&entry == passed.get()) passed.reset();  // as a worker destroys the connection
    };
    sweep.sweep(start + 600ms, end);  // not due yet
    EXPECT_TRUE(ended.empty());
    const DeadlineSweep::Entry* passedAddress = passed.get();
    sweep.sweep(start + 1s, end);
    EXPECT_EQ(ended, (std::set<DeadlineSweep::Entry*>{const_cast<DeadlineSweep::Entry*>(passedAddress)}));
    EXPECT_EQ(sweep.wait_before_sweep(start + 1s), 1s);

    waiting.reset();
    unset.reset();
    EXPECT_FALSE(sweep.wait_before_sweep(start + 2s));
}

}  // namespace
}  // namespace tallyvane::web
