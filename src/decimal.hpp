#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallyvane {

// Reads decimal digits with an optional single leading '+', leading zeros allowed: nothing else,
// no spaces, and nothing when the value does not fit in T.
template <std::unsigned_integral T>
std::optional<T> read_decimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    const char* const end = text.data() + text.size();
    T value{};
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc{} || stop != end) return std::nullopt;
    return value;
}

// The most characters a 32-bit number takes in decimal: "-2147483648".
inline constexpr std::size_t kLongestDecimal = 11;

// Writes value in decimal at out, which has room for kLongestDecimal characters; gives the end.
inline char* write_decimal(char* out, std::int32_t value) {
    return std::to_chars(out, out + kLongestDecimal, value).ptr;
}

// Appends value in decimal, without allocating beyond out's growth.
inline void append_decimal(std::string& out, std::int32_t value) {
    char digits[kLongestDecimal];
    out.append(digits, write_decimal(digits, value));
}

}  // namespace tallyvane
