#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallyvane::web {

// A penalty path segment: percent-decoded, then decimal digits with an optional single
// leading '+', leading zeros allowed, 0 to 255.
std::optional<std::uint8_t> parse_penalty_number(std::string_view segment);

// The one-line refusal for a segment that does not parse, quoting it as received.
void write_unparsable_segment(std::string_view segment, std::string& out);

}  // namespace tallyvane::web
