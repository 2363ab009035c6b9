#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace tallyvane::feed {

// A datagram's bytes as a JSON string and back, exactly: how the watcher's recordings keep
// any datagram and the player reads them again.

// Any bytes as one JSON string, quotes included, whole however long, so that the bytes can be
// had back exactly: valid UTF-8 as text (`"` and `\` escaped, bytes below 0x20 as \b \f \n \r
// \t or \u00XX), and each byte that is not part of valid UTF-8 as \udcXX, XX its value in
// lower-case hex (the "surrogateescape" convention; Python gets the bytes back with
// json.loads(...).encode("utf-8", "surrogateescape")).
std::string json_text(std::string_view bytes);

// Whether bytes are valid UTF-8 throughout, by the same rules as json_text.
bool is_utf8(std::string_view bytes);

// A JSON string read back to the bytes it stands for, json_text's inverse. Besides standard
// JSON, an escape \udc80 to \udcff that is not the second half of a pair stands for the one
// byte 0x80 to 0xff.
struct JsonString {
    std::string bytes;
    std::size_t end;  // just past the closing quote
};

// Reads the string whose opening quote is text[at]; gives it, or what is wrong with it.
std::variant<JsonString, std::string> read_json_string(std::string_view text, std::size_t at);

// What an error line quotes from a file, so that the terminal shows it rather than acting on
// it (ESC[2J, a bell): bytes below 0x20 and DEL as \u00XX, as JSON writes them.
std::string visible(std::string_view text);

// A text as a JSON string for a line of output, quotes included, so that whatever a datagram,
// a file or a page holds prints as one plain line every program writes alike: escapes as JSON
// has them (DEL too, as visible), bytes that are not UTF-8 replaced, cut short after 40 bytes
// with "...".
std::string json_quoted(std::string_view text);

}  // namespace tallyvane::feed
