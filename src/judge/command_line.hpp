#pragma once

#include "judge/member_format.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tallyvane::judge {

struct JudgeOptions {
    double speed = 1;
    std::optional<std::uint64_t> seed;
    std::chrono::milliseconds deadline{500};
    std::vector<std::pair<std::string, std::string>> fields;  // member, CSS selector
    std::vector<std::pair<std::string, Format>> formats;      // member, format
    bool json = false;
    std::optional<std::string> junit;
    std::optional<std::string> chromium;
    bool quiet = false;
    bool allowFlicker = false;  // visible flicker is counted and said, and fails nothing
    std::string file;  // "-": standard input
    std::string url;
    std::vector<std::string> destinations{"127.0.0.1:25835"};
};

// Reads the judge's command line. Gives its options when it should go on; otherwise the exit
// status: 0 after --help or --version, 2 after one line on standard error that says what is
// wrong.
std::variant<JudgeOptions, int> read_judge_command_line(int argc, char** argv);

// The selector and format of each member, given or by default (the element whose id is the
// member's name, shown as the bridge's reference display shows it), in kMembers order.
struct MemberPlan {
    std::string member;
    std::string selector;
    Format format;
    bool given = false;  // the selector came from --field
};
std::vector<MemberPlan> member_plans(const JudgeOptions& options);

}  // namespace tallyvane::judge
