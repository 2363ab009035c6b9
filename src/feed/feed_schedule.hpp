#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tallyvane::feed {

// The feed's clock: datagram k of a run is due k seconds after the feed started, on the
// monotonic clock, however long each cycle's work took, so the match neither loses nor gains
// time over a period.
struct FeedSchedule {
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kInterval{1};

    Clock::time_point start;
    std::uint64_t slot = 1;  // the next datagram's number

    Clock::time_point due() const { return start + slot * kInterval; }
};

// Woken at `now` for the schedule's due slot: how many slots, that one first, are not to be sent
// (0: send now). A datagram that cannot go out within half an interval of its time is not sent
// late, nor is any other whose time has come meanwhile: their seconds are ticked and counted,
// and the next datagram goes at its own time. So a feed held up never sends a burst, and a
// display sees a gap of whole seconds, as after datagrams lost on the way.
std::uint64_t slots_passed(const FeedSchedule& schedule, FeedSchedule::Clock::time_point now);

// The reason an interruption gives for a feed held up this long past a datagram's time:
// "held up for 3.2 s".
std::string held_up_reason(FeedSchedule::Clock::duration lateness);

}  // namespace tallyvane::feed
