#pragma once

#include "play/playback.hpp"

#include <string>
#include <string_view>
#include <variant>

namespace tallyvane::play {

// A file's text as the player takes it, its kind told from the content: the tool's console
// output when a line starts with "Sent: ", a recording of tallyvane-watch --json when its
// first line that is not blank starts with "{", otherwise a scenario. Gives what to play or
// "NAME:LINE: what is wrong".
std::variant<Playable, std::string> read_play_file(std::string_view text, std::string_view name);

}  // namespace tallyvane::play
