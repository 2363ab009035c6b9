#include "judge/clock_offset.hpp"

#include <gtest/gtest.h>

namespace {

using tallyvane::judge::ClockOffset;
using tallyvane::judge::ClockSample;
using namespace std::chrono_literals;

// A reading sent at `sentMs` on both of the judge's clocks, answered `tripMs` later, with the
// page's time `pageMs`.
ClockSample sample(double sentMs, double tripMs, double pageMs) {
    const auto sent = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double, std::milli>(sentMs));
    const auto trip = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double, std::milli>(tripMs));
    ClockSample s;
    s.sent = std::chrono::steady_clock::time_point(sent);
    s.came = s.sent + trip;
    s.sentWall = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(sent));
    s.cameWall = s.sentWall + std::chrono::duration_cast<std::chrono::system_clock::duration>(trip);
    s.pageMs = pageMs;
    return s;
}

TEST(ClockOffset, TakesTheShortestRoundTripAndItsMiddle) {
    // The page's clock is 5000 ms ahead; the slow readings are off by their trips.
    const auto offset = ClockOffset::of({sample(0, 8, 5007), sample(100, 0.4, 5100.2), sample(200, 3, 5200)});
    ASSERT_TRUE(offset);
    EXPECT_NEAR(offset->offset_ms(), 5000, 1e-6);
    EXPECT_NEAR(offset->uncertainty_ms(), 0.2, 1e-6);
    const auto at = offset->to_judge(5300);  // the page's 5300 ms is the judge's 300 ms
    const double atMs = std::chrono::duration<double, std::milli>(at.time_since_epoch()).count();
    EXPECT_NEAR(atMs, 300, 1e-3);
}

TEST(ClockOffset, NoReadingNoOffset) { EXPECT_FALSE(ClockOffset::of({})); }

}  // namespace
