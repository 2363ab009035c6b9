#pragma once

#include "game_state.hpp"

#include <string>

namespace tallyvane::feed {

// The whole state as compact JSON, keys in ascending byte order.
std::string state_datagram_text(const GameState& state);

}  // namespace tallyvane::feed
