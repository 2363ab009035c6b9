#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tallyvane::play {

// A JSON string read back to the bytes it stands for. Besides standard JSON, an escape
// \udc80 to \udcff that is not the second half of a pair stands for the one byte 0x80 to 0xff:
// how a recording keeps bytes that are not UTF-8 ("surrogateescape").
struct JsonString {
    std::string bytes;
    std::size_t end;  // just past the closing quote
};

// Reads the string whose opening quote is text[at]; gives it, or what is wrong with it.
std::variant<JsonString, std::string> read_json_string(std::string_view text, std::size_t at);

// A recording line with its top-level "text" member read by read_json_string and taken out:
// that member's value becomes null, and every other string is written again as standard JSON
// (bytes that are not UTF-8 replaced), so a standard parser can read the rest.
struct TextTaken {
    std::string rest;
    std::optional<std::string> text;
};
std::variant<TextTaken, std::string> take_text_member(std::string_view line);

// What an error line quotes from a file, so that the terminal shows it rather than acting on
// it (ESC[2J, a bell): bytes below 0x20 and DEL as \u00XX, as JSON writes them.
std::string visible(std::string_view text);

// A word from a file as a JSON string, quotes included, written as the watcher quotes what a
// datagram holds: escapes as JSON has them, bytes that are not UTF-8 replaced, cut after 40.
std::string quoted(std::string_view text);

}  // namespace tallyvane::play
