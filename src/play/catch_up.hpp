#pragma once

#include "play/cycle.hpp"
#include "play/playback.hpp"

#include <chrono>
#include <cstddef>
#include <optional>

namespace tallyvane::play {

// When the cycles of a playback are due: from a start on the monotonic clock, at a speed.
struct Schedule {
    std::chrono::steady_clock::time_point start;
    double speed = 1;
};

std::chrono::steady_clock::time_point due_time(const Schedule& schedule, const Cycle& cycle);

// The real time between two cycles at the schedule's speed.
std::chrono::steady_clock::duration interval(const Schedule& schedule);

// The least a player must be held up for its cycles to be left out: at a high speed, where half
// a cycle is a few milliseconds, a busy machine's brief hiccup delays a datagram rather than
// dropping it.
inline constexpr std::chrono::milliseconds kLeastHoldUp{100};

// A wake-up at `now` is too late for a slot due at `due` once it is half an interval or more
// behind it (sent then, it would go out closer to the next slot than to its own), and at least
// kLeastHoldUp.
bool missed(std::chrono::steady_clock::time_point due, std::chrono::steady_clock::time_point now,
            std::chrono::steady_clock::duration interval);

// A player held up past its schedule, as it reports it.
struct HoldUp {
    std::chrono::steady_clock::duration late;  // of the wake-up for the first slot missed
    std::size_t datagramsNotSent = 0;          // silent cycles missed send none
};

// What a wake-up at `now` for `woken` comes to.
struct Wake {
    // The cycle that goes next: `woken` itself, to send now, when the wake-up is on time; after
    // a hold-up the first one not missed, to wait for as usual; nothing at the end.
    std::optional<Cycle> next;
    std::optional<HoldUp> heldUp;
};

// Decides a wake-up for the cycle `woken`: when it is missed, it and every later cycle whose
// time has come are taken from the playback and not sent (a scenario's match goes on through
// them, so it stands where a real clock would have it), instead of going out in a burst.
Wake wake(Playback& playback, Cycle woken, const Schedule& schedule, std::chrono::steady_clock::time_point now);

}  // namespace tallyvane::play
