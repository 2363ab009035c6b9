/*
 * Checks GameState's starting values, that increment_counter and decrement_counter stop at the
 * ends of the int32 range instead of wrapping, and that copies of a SharedGameState reach one
 * record whose lock() lets threads change it without losing updates.
 */
#include "game_state.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

namespace tallyvane {
namespace {

constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
constexpr auto kMin = std::numeric_limits<std::int32_t>::min();

TEST(GameState, StartsAsAFreshMatch) {
    const GameState fresh = *SharedGameState::create().lock();
    EXPECT_EQ(fresh.mainClock, 1200);
    EXPECT_EQ(fresh.scoreHome, 2);
    EXPECT_EQ(fresh.scoreAway, 0);
    EXPECT_EQ(fresh.period, 1);
    EXPECT_EQ(fresh.penHome1 + fresh.penHome2 + fresh.penAway1 + fresh.penAway2, 0);
    EXPECT_FALSE(fresh.mainClockIsRunning);
}

TEST(GameState, CountersStopAtTheEndsOfTheirRange) {
    struct Case {
        std::int32_t before;
        void (*step)(std::int32_t&);
        std::int32_t after;
    };
    // Ordinary steps, a step onto each end, a step past each end that leaves the value there, and
    // a step back from each end.
    const Case cases[] = {
        {1, increment_counter, 2},         {0, decrement_counter, -1},
        {kMax - 1, increment_counter, kMax}, {kMax, increment_counter, kMax},
        {kMin + 1, decrement_counter, kMin}, {kMin, decrement_counter, kMin},
        {kMax, decrement_counter, kMax - 1}, {kMin, increment_counter, kMin + 1},
    };
    for (const Case& c : cases) {
        std::int32_t counter = c.before;
        c.step(counter);
        EXPECT_EQ(counter, c.after) << "from " << c.before;
    }
}

TEST(SharedGameState, EveryReferenceSeesOneRecordAndLockingSerialisesChanges) {
    const SharedGameState match = SharedGameState::create();
    const SharedGameState other = match;
    constexpr int kThreads = 4;
    constexpr int kSteps = 10000;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // Each thread works through its own copy of the handle while the total is read through
            // match, so every copy must reach one record.
            threads.emplace_back([copy = other] {
                for (int i = 0; i < kSteps; ++i) increment_counter(copy.lock()->scoreAway);
            });
        }
    }
    // The jthreads were joined when their vector left the block: 4 × 10000 = 40000, and a lost
    // update would leave less.
    EXPECT_EQ(match.lock()->scoreAway, kThreads * kSteps);
}

}  // namespace
}  // namespace tallyvane
