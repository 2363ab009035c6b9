/*
 * Advances the simulated match one running second at a time and draws its random goals. tick
 * counts the main clock down, rolls the period over at zero, counts the four penalty timers down,
 * and scores a goal when the clock meets the drawn mark. It then draws the next mark. GoalDraws
 * holds two closures over one shared Mersenne Twister, seeded from the system's random device,
 * from the clock, or from a given 64-bit seed.
 */
#include "feed/match_tick.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>

namespace tallyvane::feed {
namespace {

std::mt19937 seeded_generator() {
    try {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        return std::mt19937(seed);
    } catch (const std::exception&) {
        // No entropy source: the clock still makes runs differ.
        const auto now = std::chrono::high_resolution_clock::now().time_since_epoch().count();
        return std::mt19937(static_cast<std::mt19937::result_type>(now));
    }
}

void count_down_penalty(std::int32_t& timer) {
    if (timer > 0) --timer;
}

std::string goal_line(const char* team, const GameState& state) {
    return std::string(team) + " team scored! New score: " + std::to_string(state.scoreHome) + "-" +
           std::to_string(state.scoreAway);
}

GoalDraws draws_from(std::mt19937 seeded) {
    // Both closures hold the same generator, so gap draws and coin draws come from one stream. The
    // shared_ptr keeps that generator alive as long as either closure exists.
    auto generator = std::make_shared<std::mt19937>(seeded);
    return GoalDraws{
        [generator] { return std::uniform_int_distribution<std::int32_t>(kGoalGapMin, kGoalGapMax)(*generator); },
        [generator] { return std::uniform_int_distribution<int>(0, 1)(*generator) == 1; },
    };
}

}  // namespace

std::uint64_t random_seed() {
    try {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) | device();
    } catch (const std::exception&) {
        return static_cast<std::uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    }
}

GoalDraws random_goal_draws() { return draws_from(seeded_generator()); }

GoalDraws seeded_goal_draws(std::uint64_t seed) {
    // Both 32-bit halves of the seed go into the sequence, so seeds that differ only in their high
    // half still give different goals.
    std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32)};
    return draws_from(std::mt19937(sequence));
}

std::optional<std::string> tick(GameState& state, std::int32_t& nextGoalAt, const GoalDraws& draws) {
    // A stopped clock, or one at zero or below, is left untouched, and so are its penalties and
    // goals.
    if (!state.mainClockIsRunning || state.mainClock <= 0) return std::nullopt;

    --state.mainClock;
    // From 1, a tick sets the clock straight to 1200 and advances the period, so a tick never
    // leaves 0 on the clock.
    if (state.mainClock < 1) {
        state.mainClock = kPeriodLength;
        increment_counter(state.period);
        // Goals fall only in the countdown the marks were drawn in: a mark left above the clock
        // (a scenario that set the clock below it) is not reached in the next period either.
        nextGoalAt = 0;
    }
    count_down_penalty(state.penHome1);
    count_down_penalty(state.penHome2);
    count_down_penalty(state.penAway1);
    count_down_penalty(state.penAway2);

    if (state.mainClock != nextGoalAt) return std::nullopt;
    std::string line;
    if (draws.homeScores()) {
        increment_counter(state.scoreHome);
        line = goal_line("Home", state);
    } else {
        increment_counter(state.scoreAway);
        line = goal_line("Away", state);
    }
    // A goal at 900 with a drawn gap of 60 sets the next mark to 840. A gap larger than the clock
    // gives mark 0, which the clock never equals after a tick, so no further goal falls this
    // period.
    nextGoalAt = std::max(state.mainClock - draws.gap(), 0);
    return line;
}

}  // namespace tallyvane::feed
