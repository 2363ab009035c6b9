/*
 * Turns a penalty path segment into a number, and writes the refusal text for a segment that does
 * not parse.
 */
#include "web/penalty_number.hpp"

#include "decimal.hpp"

#include <boost/url/pct_string_view.hpp>

namespace tallyvane::web {

std::optional<std::uint8_t> parse_penalty_number(std::string_view segment) {
    const auto encoded = boost::urls::make_pct_string_view(segment);
    // A malformed escape, such as a lone "%" or "%G1", fails here before any digit is read.
    if (!encoded) return std::nullopt;
    // Digits may arrive encoded: "%32%35" decodes to "25", giving 25.
    return read_decimal<std::uint8_t>(encoded->decode());
}

void write_unparsable_segment(std::string_view segment, std::string& out) {
    constexpr char hex[] = "0123456789ABCDEF";
    // assign, not append, so whatever out held before is replaced.
    out.assign("Cannot parse \"");
    // Escaped so the body stays one line of printable ASCII whatever the segment holds.
    for (const char c : segment) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte < 0x20 || byte >= 0x7f) {
            out.append("\\x");
            out.push_back(hex[byte >> 4]);
            // High nibble first, then low: byte 0x0A becomes "\x0A".
            out.push_back(hex[byte & 0xf]);
        } else {
            out.push_back(c);
        }
    }
    out.append("\" as an unsigned 8-bit number");
}

}  // namespace tallyvane::web
