#include "play/catch_up.hpp"

#include <algorithm>

namespace tallyvane::play {

using Clock = std::chrono::steady_clock;

Clock::time_point due_time(const Schedule& schedule, const Cycle& cycle) {
    return due_time(schedule.start, cycle.at, schedule.speed);
}

Clock::duration interval(const Schedule& schedule) {
    return due_time(Clock::time_point{}, kCycle, schedule.speed) - Clock::time_point{};
}

bool missed(Clock::time_point due, Clock::time_point now, Clock::duration interval) {
    return now - due >= std::max<Clock::duration>(interval / 2, kLeastHoldUp);
}

Wake wake(Playback& playback, Cycle woken, const Schedule& schedule, Clock::time_point now) {
    const auto every = interval(schedule);
    const auto due = due_time(schedule, woken);
    if (!missed(due, now, every)) return {std::move(woken), std::nullopt};
    HoldUp heldUp{now - due, 0};
    std::optional<Cycle> next = std::move(woken);
    // As the tool's feed: the missed one and every other whose time has come, so the next goes at
    // its own time and a display sees a gap of whole cycles.
    while (next && due_time(schedule, *next) <= now) {
        if (next->datagram) ++heldUp.datagramsNotSent;
        next = playback.next();
    }
    return {std::move(next), heldUp};
}

}  // namespace tallyvane::play
