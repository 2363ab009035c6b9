#pragma once

#include <charconv>
#include <cstdint>
#include <string>

namespace tallyvane::web {

// Appends value in plain decimal, without allocating beyond out's growth.
inline void append_decimal(std::string& out, std::int32_t value) {
    char digits[12];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

}  // namespace tallyvane::web
