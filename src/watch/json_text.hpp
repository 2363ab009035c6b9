#pragma once

#include <string>
#include <string_view>

namespace tallyvane::watch {

// Any bytes as one JSON string, quotes included, whole however long, so that the bytes can be
// had back exactly: valid UTF-8 as text (`"` and `\` escaped, bytes below 0x20 as \b \f \n \r
// \t or \u00XX), and each byte that is not part of valid UTF-8 as \udcXX, XX its value in
// lower-case hex (the "surrogateescape" convention; Python gets the bytes back with
// json.loads(...).encode("utf-8", "surrogateescape")).
std::string json_text(std::string_view bytes);

// Whether bytes are valid UTF-8 throughout, by the same rules as json_text.
bool is_utf8(std::string_view bytes);

}  // namespace tallyvane::watch
