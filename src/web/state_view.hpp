#pragma once

#include "game_state.hpp"

#include <string>

namespace tallyvane::web {

// Writes the HTML fragment that shows the nine fields into out, replacing its content.
void write_state_view(const GameState& state, std::string& out);

}  // namespace tallyvane::web
