#pragma once

#include "game_state.hpp"
#include "watch/problem.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace tallyvane::watch {

// The lowest home score the feed can show: the match starts 2-0 and scores never fall.
inline constexpr std::int32_t kLowestHomeScore = 2;

// Values outside the ranges the tool keeps: mainClock 1..1200, each penalty 0..120, scoreHome
// from 2 and scoreAway from 0 (both up to the 32-bit limit). The period has no range.
std::vector<Problem> range_problems(const GameState& state);

// Changes from one datagram to the next that neither a feed cycle nor any sequence of control
// requests can make. Between two datagrams the tool ticks once (when the clock ran), then the
// controls may have started or stopped the clock, changed the period any number of times,
// added goals and set penalties to 120. So: mainClock moves exactly as the tick moves it,
// each penalty is either where the tick left it or 120, and no score falls.
std::vector<Problem> transition_problems(const GameState& previous, const GameState& current);

// How often datagrams are expected, how far an interval may be from that, and how far the
// arrivals may fall behind or run ahead of the feed's schedule.
struct Timing {
    std::chrono::milliseconds interval{1000};
    std::chrono::milliseconds tolerance{50};
    std::chrono::milliseconds driftTolerance{100};
};

// A `late` or `early` problem when the interval between two datagrams is further than the
// tolerance from the expected one.
std::optional<Problem> interval_problem(std::chrono::milliseconds interval, const Timing& timing);

// Whether `current` can follow `previous` after `cycles` feed cycles of which only the last
// one's datagram arrived: the clock moved exactly as that many ticks move it (so it ran all
// along, or it was stopped and nothing moved), each penalty is where those ticks left it or
// was set to 120 in one of the cycles and ran on from there, and no score fell.
bool follows_after_cycles(const GameState& previous, const GameState& current, std::int64_t cycles);

// The feed cycles an interval spans: the nearest whole number of expected intervals when the
// interval is within the tolerance of it, else the nearest at least 1. Cycles are counted only
// for an interval that is not early.
std::int64_t cycles_in(std::chrono::milliseconds interval, const Timing& timing);

// The k feed cycles (k >= 2) of a gap that left out datagrams: the interval is within the
// tolerance of k whole expected intervals. None for any other interval.
std::optional<std::int64_t> gap_cycles(std::chrono::milliseconds interval, const Timing& timing);

// Whether a datagram arrived outside a slot of its own: sooner after the one before than an
// interval less the tolerance.
bool out_of_slot(std::chrono::milliseconds interval, const Timing& timing);

// Whether a datagram arrived nearer the slot before than the next: where a copy comes, while a
// datagram early for its own slot comes later (a stopped clock repeats its datagram).
bool near_slot_before(std::chrono::milliseconds interval, const Timing& timing);

// Whether `current` is a state the feed showed before `latest`: an earlier period, or the same
// period with more left on the clock (it only counts down within a period).
bool older_than(const GameState& current, const GameState& latest);

// The `lost` problem for `lost` datagrams left out of the gap before datagram `before`, whose
// interval spans `cycles` cycles. It stands for the `transition` and `late` problems the gap
// would give.
Problem lost_problem(std::int64_t lost, std::uint64_t before, std::int64_t cycles, std::chrono::milliseconds interval,
                     const Timing& timing);

}  // namespace tallyvane::watch
