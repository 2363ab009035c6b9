/*
 * Converts bytes to standard padded base64 text, three bytes to four alphabet characters at a
 * time. The decoder refuses text whose length is not a multiple of four, that has characters
 * outside the alphabet, or that has '=' anywhere but the last one or two places.
 */
#include "judge/pixels/base64.hpp"

namespace tallyvane::judge::pixels {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The character's 6-bit value, or -1 for any other character, '=' included.
int digit_value(char c) {
    const auto at = kAlphabet.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

std::string base64_encoded(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        // Bytes past the end count as zero. For example, the one byte 0x4D gives group 0x4D0000,
        // which yields digits 19 and 16 ("TQ") and then "==".
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16 | (left > 1 ? std::uint32_t{bytes[i + 1]} << 8 : 0) |
                                    (left > 2 ? std::uint32_t{bytes[i + 2]} : 0);
        text += kAlphabet[group >> 18 & 63];
        text += kAlphabet[group >> 12 & 63];
        text += left > 1 ? kAlphabet[group >> 6 & 63] : '=';
        text += left > 2 ? kAlphabet[group & 63] : '=';
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> base64_decoded(std::string_view text) {
    // An empty text gives an empty vector, not nothing.
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const int padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        // Only the last group may be padded, and a lone '=' must be the fourth character, so
        // "AB=C" is refused.
        if (padding == 1 && text[i + 2] == '=') return std::nullopt;
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            // Padded places count as digit 0, and the low bits they leave over are dropped,
            // whatever they are.
            const int value = j >= 4 - static_cast<std::size_t>(padding) ? 0 : digit_value(text[i + j]);
            if (value < 0) return std::nullopt;
            group = group << 6 | static_cast<std::uint32_t>(value);
        }
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        if (padding < 2) bytes.push_back(static_cast<std::uint8_t>(group >> 8 & 255));
        if (padding < 1) bytes.push_back(static_cast<std::uint8_t>(group & 255));
    }
    return bytes;
}

}  // namespace tallyvane::judge::pixels
