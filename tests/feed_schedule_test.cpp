#include "feed/feed_schedule.hpp"

#include <gtest/gtest.h>

namespace tallyvane::feed {
namespace {

using namespace std::chrono_literals;

TEST(FeedSchedule, DatagramsAreDueOnAFixedGridFromTheStart) {
    const FeedSchedule::Clock::time_point start{1000s};
    FeedSchedule schedule{start};
    EXPECT_EQ(schedule.due(), start + 1s);
    schedule.slot = 1200;
    EXPECT_EQ(schedule.due(), start + 1200s);
}

// Woken this late for a datagram: how many seconds are not sent, and what the interruption says.
// Up to half a second late it goes now; later, it and every datagram whose time has come are
// not sent, and the next one goes at its own second.
TEST(FeedSchedule, AWakeUpHalfASecondLateOrMoreSkipsTheSecondsItCannotKeep) {
    struct Case {
        std::chrono::nanoseconds lateness;
        std::uint64_t passed;
        const char* reason;
    };
    const Case cases[] = {
        {0ns, 0, "held up for 0.0 s"},
        {3ms, 0, "held up for 0.0 s"},
        {499'999'999ns, 0, "held up for 0.4 s"},
        {500ms, 1, "held up for 0.5 s"},
        {999ms, 1, "held up for 0.9 s"},
        {1499ms, 2, "held up for 1.4 s"},  // the next second's time has come too
        {1500ms, 2, "held up for 1.5 s"},
        {2000ms, 3, "held up for 2.0 s"},
        {3200ms, 4, "held up for 3.2 s"},  // a process stopped for 3.5 s in the middle of a second
        {3500ms, 4, "held up for 3.5 s"},
        {3501ms, 4, "held up for 3.5 s"},
        {86400s, 86401, "held up for 86400.0 s"},
    };
    for (const Case& c : cases) {
        const FeedSchedule schedule{FeedSchedule::Clock::time_point{5s}, 7};
        EXPECT_EQ(slots_passed(schedule, schedule.due() + c.lateness), c.passed) << c.lateness.count();
        EXPECT_EQ(held_up_reason(c.lateness), c.reason) << c.lateness.count();
    }
    // Early (a wake-up the system cut short) is on time.
    const FeedSchedule schedule{FeedSchedule::Clock::time_point{5s}, 7};
    EXPECT_EQ(slots_passed(schedule, schedule.due() - 1ms), 0U);
}

}  // namespace
}  // namespace tallyvane::feed
