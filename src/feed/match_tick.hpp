#pragma once

#include "game_state.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tallyvane::feed {

inline constexpr std::int32_t kGoalGapMin = 30;   // running seconds between simulated goals,
inline constexpr std::int32_t kGoalGapMax = 179;  // both ends included

// The two random draws of the goal simulation, injectable so tests can script them.
struct GoalDraws {
    std::function<std::int32_t()> gap;   // uniform in [kGoalGapMin, kGoalGapMax]
    std::function<bool()> homeScores;    // a fair coin
};

// Draws backed by a generator private to the caller's thread, seeded from the operating
// system, or from the clock when the operating system cannot seed it.
GoalDraws random_goal_draws();

// A seed drawn from the operating system, or from the clock when it cannot give one.
std::uint64_t random_seed();

// Draws from a generator seeded with seed: the same seed gives the same goals.
GoalDraws seeded_goal_draws(std::uint64_t seed);

// Advances the match by one running second: main clock, period roll-over, penalty timers and
// the goal check against nextGoalAt (the main-clock value of the next simulated goal).
// Does nothing while the clock is stopped. Returns the goal line when a goal falls.
std::optional<std::string> tick(GameState& state, std::int32_t& nextGoalAt, const GoalDraws& draws);

}  // namespace tallyvane::feed
