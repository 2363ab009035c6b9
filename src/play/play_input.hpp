#pragma once

#include "play/playback.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tallyvane::play {

// Reads and reads into a playable the file ("-": standard input) a player is given: the
// playable, or the one line that says why not.
std::variant<Playable, std::string> load_playable(const std::string& file, std::string_view program);

// The seed given, or a random one, written to standard error where the playable draws goals
// so that the run can be played again.
std::uint64_t seed_for(std::optional<std::uint64_t> given, const Playable& playable);

}  // namespace tallyvane::play
