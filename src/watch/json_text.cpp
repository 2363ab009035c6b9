#include "watch/json_text.hpp"

#include <cstddef>
#include <cstdint>

namespace tallyvane::watch {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool continuation(std::uint8_t byte, std::uint8_t lowest = 0x80, std::uint8_t highest = 0xBF) {
    return byte >= lowest && byte <= highest;
}

// The length of the valid UTF-8 sequence at the start of text (its first byte 0x80 or more):
// no overlong forms, no encoded surrogates, nothing above U+10FFFF. 0 when there is none.
std::size_t sequence_length(std::string_view text) {
    const auto at = [&](std::size_t i) { return i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0; };
    const std::uint8_t lead = at(0);
    if (lead >= 0xC2 && lead <= 0xDF) return continuation(at(1)) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        // E0 must not be overlong, ED must not encode a surrogate.
        const std::uint8_t low = lead == 0xE0 ? 0xA0 : 0x80;
        const std::uint8_t high = lead == 0xED ? 0x9F : 0xBF;
        return continuation(at(1), low, high) && continuation(at(2)) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // F0 must not be overlong, F4 must stay within U+10FFFF.
        const std::uint8_t low = lead == 0xF0 ? 0x90 : 0x80;
        const std::uint8_t high = lead == 0xF4 ? 0x8F : 0xBF;
        return continuation(at(1), low, high) && continuation(at(2)) && continuation(at(3)) ? 4 : 0;
    }
    return 0;
}

}  // namespace

std::string json_text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < bytes.size();) {
        const auto byte = static_cast<std::uint8_t>(bytes[i]);
        if (byte >= 0x80) {
            if (const std::size_t length = sequence_length(bytes.substr(i))) {
                out.append(bytes.substr(i, length));
                i += length;
            } else {
                out.append("\\udc").append(1, kHex[byte >> 4]).append(1, kHex[byte & 0xF]);
                ++i;
            }
            continue;
        }
        switch (byte) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20) {
                    out.append("\\u00").append(1, kHex[byte >> 4]).append(1, kHex[byte & 0xF]);
                } else {
                    out += static_cast<char>(byte);
                }
        }
        ++i;
    }
    out += '"';
    return out;
}

bool is_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = sequence_length(bytes.substr(i));
        if (length == 0) return false;
        i += length;
    }
    return true;
}

}  // namespace tallyvane::watch
