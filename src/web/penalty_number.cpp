#include "web/penalty_number.hpp"

#include "decimal.hpp"

namespace tallyvane::web {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percent_decode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hex_value(text[i + 1]);
        const int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return decoded;
}

}  // namespace

std::optional<std::uint8_t> parse_penalty_number(std::string_view segment) {
    const auto decoded = percent_decode(segment);
    if (!decoded) return std::nullopt;
    return read_decimal<std::uint8_t>(*decoded);
}

void write_unparsable_segment(std::string_view segment, std::string& out) {
    constexpr char hex[] = "0123456789ABCDEF";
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
            out.push_back(hex[byte & 0xf]);
        } else {
            out.push_back(c);
        }
    }
    out.append("\" as an unsigned 8-bit number");
}

}  // namespace tallyvane::web
