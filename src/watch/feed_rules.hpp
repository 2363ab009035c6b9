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

// A `late` or `early` problem when the interval between two datagrams is further than the
// tolerance from one second.
std::optional<Problem> interval_problem(std::chrono::milliseconds interval, std::chrono::milliseconds tolerance);

}  // namespace tallyvane::watch
