#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tallyvane::play {

// A recording line with its top-level "text" member read by feed::read_json_string and taken out:
// that member's value becomes null, and every other string is written again as standard JSON
// (bytes that are not UTF-8 replaced), so a standard parser can read the rest.
struct TextTaken {
    std::string rest;
    std::optional<std::string> text;
};
std::variant<TextTaken, std::string> take_text_member(std::string_view line);

}  // namespace tallyvane::play
