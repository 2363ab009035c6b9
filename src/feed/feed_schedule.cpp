#include "feed/feed_schedule.hpp"

#include <cstdio>

namespace tallyvane::feed {

std::uint64_t slots_passed(const FeedSchedule& schedule, FeedSchedule::Clock::time_point now) {
    const auto lateness = now - schedule.due();
    const auto half = std::chrono::duration_cast<FeedSchedule::Clock::duration>(FeedSchedule::kInterval) / 2;
    if (lateness < half) return 0;
    // This slot and every later one whose time has come: the next goes at its own time, so the
    // gap a display sees is whole seconds, as after lost datagrams.
    return static_cast<std::uint64_t>(lateness / FeedSchedule::kInterval) + 1;
}

std::string held_up_reason(FeedSchedule::Clock::duration lateness) {
    const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(lateness).count() / 100;
    char text[48];
    std::snprintf(text, sizeof text, "held up for %lld.%lld s", static_cast<long long>(tenths / 10),
                  static_cast<long long>(tenths % 10));
    return text;
}

}  // namespace tallyvane::feed
