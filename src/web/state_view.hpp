#pragma once

#include "game_state.hpp"

#include <string>
#include <string_view>

namespace tallyvane::web {

// Writes the HTML fragment that shows the nine fields into out, replacing its content. Once
// the feed has stopped, one more paragraph gives the reason.
void write_state_view(const GameState& state, std::string_view feedStopReason, std::string& out);

}  // namespace tallyvane::web
