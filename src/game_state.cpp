/*
 * Provides the saturating counter steps, the start of a penalty, and the factory for the shared
 * match record.
 */
#include "game_state.hpp"

#include <limits>

namespace tallyvane {

void increment_counter(std::int32_t& counter) {
    if (counter < std::numeric_limits<std::int32_t>::max()) ++counter;
}

void decrement_counter(std::int32_t& counter) {
    if (counter > std::numeric_limits<std::int32_t>::min()) --counter;
}

bool start_penalty(GameState& state, Team team, std::uint8_t number) {
    if (number != 1 && number != 2) return false;
    const bool home = team == Team::home;
    // The number picks the timer and the team picks the side; for example, away with number 2 sets
    // penAway2 to 120.
    std::int32_t& timer = number == 1 ? (home ? state.penHome1 : state.penAway1) : (home ? state.penHome2 : state.penAway2);
    timer = kPenaltyLength;
    return true;
}

SharedGameState SharedGameState::create() {
    return SharedGameState(std::make_shared<Shared>());
}

}  // namespace tallyvane
