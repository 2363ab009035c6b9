#pragma once

#include "game_state.hpp"

#include <string>
#include <string_view>

namespace tallyvane::web {

// Writes the HTML fragment that shows the nine fields into out, replacing its content. While
// the feed is interrupted or after it has stopped, one more paragraph says so (feedNotice).
void write_state_view(const GameState& state, std::string_view feedNotice, std::string& out);

}  // namespace tallyvane::web
