#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tallyvane::play {

// Calls take(line, number) for each line of text, numbered from 1, without its line feed;
// stops at the first error take gives and gives it.
template <typename Take>
std::optional<std::string> for_each_line(std::string_view text, Take take) {
    std::size_t number = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        ++number;
        if (auto error = take(text.substr(0, end), number)) return error;
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return std::nullopt;
}

}  // namespace tallyvane::play
