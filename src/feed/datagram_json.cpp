#include "feed/datagram_json.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>

namespace tallyvane::feed {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The defaults accept any continuation byte 10xxxxxx; callers narrow the range for the byte after
// some leads.
bool continuation(std::uint8_t byte, std::uint8_t lowest = 0x80, std::uint8_t highest = 0xBF) {
    return byte >= lowest && byte <= highest;
}

// The length of the valid UTF-8 sequence at the start of text (its first byte 0x80 or more):
// no overlong forms, no encoded surrogates, nothing above U+10FFFF. 0 when there is none.
std::size_t sequence_length(std::string_view text) {
    // Bytes past the end read as 0, which is never a continuation, so a sequence cut short by the
    // end gives 0 without reading out of range.
    const auto at = [&](std::size_t i) { return i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0; };
    const std::uint8_t lead = at(0);
    // C0 and C1 are left out because they could only encode code points below 0x80 in two bytes.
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
    // Stray continuation bytes 80 to BF, C0, C1 and F5 to FF start no sequence.
    return 0;
}


// Four hex digits of either case at text[at], most significant first: "00e9" gives 0xE9. Nothing
// when fewer than four bytes remain or one is not hex.
std::optional<std::uint32_t> hex4(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9') digit = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<std::uint32_t>(c - 'A' + 10);
        else return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

// Encodes a code point in 1 to 4 bytes without a range check; the callers here pass at most
// 0x10FFFF. Example: 0xE9 gives 0xC0|3 = C3, then 0x80|0x29 = A9.
void append_utf8(std::string& out, std::uint32_t code) {
    const auto byte = [&](std::uint32_t b) { out.push_back(static_cast<char>(b)); };
    if (code < 0x80) {
        byte(code);
    } else if (code < 0x800) {
        byte(0xc0 | (code >> 6));
        byte(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        byte(0xe0 | (code >> 12));
        byte(0x80 | ((code >> 6) & 0x3f));
        byte(0x80 | (code & 0x3f));
    } else {
        byte(0xf0 | (code >> 18));
        byte(0x80 | ((code >> 12) & 0x3f));
        byte(0x80 | ((code >> 6) & 0x3f));
        byte(0x80 | (code & 0x3f));
    }
}

bool is_high_surrogate(std::uint32_t u) { return u >= 0xd800 && u <= 0xdbff; }
bool is_low_surrogate(std::uint32_t u) { return u >= 0xdc00 && u <= 0xdfff; }

// After "\u" at text[at]: appends what the escape stands for; gives where it ends, or nothing.
std::optional<std::size_t> unicode_escape(std::string_view text, std::size_t at, std::string& out) {
    const auto first = hex4(text, at);
    if (!first) return std::nullopt;
    if (is_high_surrogate(*first)) {
        const auto second = text.substr(at + 4, 2) == "\\u" ? hex4(text, at + 6) : std::nullopt;
        if (!second || !is_low_surrogate(*second)) return std::nullopt;
        append_utf8(out, 0x10000 + ((*first - 0xd800) << 10) + (*second - 0xdc00));
        return at + 10;
    }
    if (*first >= 0xdc80 && *first <= 0xdcff) {
        out.push_back(static_cast<char>(*first - 0xdc00));
        return at + 4;
    }
    // The remaining lone low halves (DC00 to DC7F, DD00 to DFFF) stand for no byte and are
    // refused.
    if (is_low_surrogate(*first)) return std::nullopt;
    append_utf8(out, *first);
    return at + 4;
}

// The byte a one-letter escape stands for; 0 for any other letter, which the caller treats as a
// bad escape.
char simple_escape(char c) {
    switch (c) {
        case '"': return '"';
        case '\\': return '\\';
        case '/': return '/';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        default: return 0;
    }
}

}  // namespace

std::string json_text(std::string_view bytes) {
    std::string out;
    // Two more bytes for the quotes; escapes may grow it further.
    out.reserve(bytes.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < bytes.size();) {
        const auto byte = static_cast<std::uint8_t>(bytes[i]);
        if (byte >= 0x80) {
            // Valid sequences are copied unchanged, so the result may hold raw multibyte UTF-8.
            if (const std::size_t length = sequence_length(bytes.substr(i))) {
                out.append(bytes.substr(i, length));
                i += length;
            } else {
                out.append("\\udc").append(1, kHex[byte >> 4]).append(1, kHex[byte & 0xF]);
                ++i;
            }
            continue;
        }
        // '/' and DEL fall to the default and are written as they are; only the escapes JSON
        // requires are used.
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
    // ASCII bytes pass one at a time; any other byte must start a whole sequence as
    // sequence_length defines it.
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

std::string visible(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Only bytes below 0x20 and DEL are escaped; bytes 0x80 and above pass unchanged.
        if (byte >= 0x20 && byte != 0x7f) {
            out.push_back(c);
            continue;
        }
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", byte);
        out += escape;
    }
    return out;
}

std::variant<JsonString, std::string> read_json_string(std::string_view text, std::size_t at) {
    if (at >= text.size() || text[at] != '"') return std::string("a string must start with a quote");
    // end stays 0 until the closing quote is found.
    JsonString read{{}, 0};
    for (std::size_t i = at + 1; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
            read.end = i + 1;
            return read;
        }
        // Raw bytes below 0x20 are not allowed in JSON; bytes 0x80 and above are copied with no
        // UTF-8 check.
        if (static_cast<unsigned char>(c) < 0x20) return std::string("a control character not escaped in a string");
        if (c != '\\') {
            read.bytes.push_back(c);
            ++i;
            continue;
        }
        // A backslash as the last byte leaves the loop and is reported as a missing closing quote.
        if (i + 1 >= text.size()) break;
        if (text[i + 1] == 'u') {
            const auto end = unicode_escape(text, i + 2, read.bytes);
            if (!end) return "a bad escape " + visible(text.substr(i, 6)) + " in a string";
            i = *end;
        } else if (const char plain = simple_escape(text[i + 1])) {
            read.bytes.push_back(plain);
            i += 2;
        } else {
            return "a bad escape " + visible(text.substr(i, 2)) + " in a string";
        }
    }
    return std::string("a string without its closing quote");
}

std::string json_quoted(std::string_view text) {
    // Texts longer than this keep their first 40 bytes plus "..."; a cut that splits a UTF-8
    // sequence leaves bytes that the replace handler substitutes.
    constexpr std::size_t kLongest = 40;
    std::string cut(text.substr(0, kLongest));
    if (text.size() > kLongest) cut += "...";
    // The JSON library escapes bytes below 0x20 but writes DEL as it is.
    return visible(nlohmann::json(cut).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace tallyvane::feed
