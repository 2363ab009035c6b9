#pragma once

#include "play/cycle.hpp"

#include <string>
#include <string_view>
#include <variant>

namespace tallyvane::play {

// Lines of tallyvane-watch --json: each datagram's "text" at its "t_ms", counted from the
// first; the summary line is skipped. Gives the recording or "NAME:LINE: what is wrong".
std::variant<Recording, std::string> read_watch_recording(std::string_view text, std::string_view name);

// The tool's console output: each "Sent: " line's datagram, one cycle after the one before;
// every other line is skipped.
Recording read_console_output(std::string_view text);

}  // namespace tallyvane::play
