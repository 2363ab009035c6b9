#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tallyvane::watch {

// What can be wrong with a datagram, in the order the watcher reports the kinds (the later
// additions last, so the summary's members keep their places).
enum class Code { NotJson, Format, Range, Transition, Late, Early, Lost, Drift, Duplicate, Reordered };

inline constexpr std::array kCodes = {Code::NotJson, Code::Format, Code::Range,     Code::Transition, Code::Late,
                                      Code::Early,   Code::Lost,   Code::Drift,     Code::Duplicate,  Code::Reordered};

// The code as it appears in the watcher's output: "not-json", "format", ...
std::string_view code_name(Code code);

struct Problem {
    Code code;
    std::string text;  // one line for a person

    friend bool operator==(const Problem&, const Problem&) = default;
};

}  // namespace tallyvane::watch
