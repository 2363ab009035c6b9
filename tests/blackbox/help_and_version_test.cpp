// --help and --version of the tool and its companions: an answer on standard output, status 0,
// and nothing started.

#include "companion_process.hpp"
#include "tool_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace tallyvane::blackbox {
namespace {

using namespace std::chrono_literals;

// One program run with a single argument, and the lines its standard output must show.
struct AnswerCase {
    std::string name;
    std::string program;
    std::string arg;
    // Lines the answer holds, in this order, not necessarily next to each other.
    std::vector<std::string> lines;
};

// gtest prints a failing parameter through this, so the report names the case instead of dumping
// the struct's bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

// Lines the tool's usage must contain. The test also compares a case's lines to this vector by
// value, to tell the tool's usage cases from the rest.
const std::vector<std::string> kToolUsage = {
    "Usage: tallyvane [HOST:PORT]",
    "datagram a second over UDP to HOST:PORT (default 127.0.0.1:25835),",
    "Control page: http://localhost:8080/",
    "(curl -X POST http://localhost:8080/start starts the clock).",
    "  -h, --help   print this usage and exit",
    "  --version    print the version and exit",
    "Manual: man tallyvane; the companions: man tallyvane-watch, tallyvane-relay,",
    "tallyvane-play, tallyvane-bridge, tallyvane-judge.",
};

class CommandLineAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(CommandLineAnswer, GoesToStandardOutputWithStatusZero) {
    const AnswerCase& param = GetParam();
    // Starts the program with just this one argument.
    ToolProcess program(Program{param.program}, {param.arg});

    // exit_code waits up to 15 s. A program still running by then yields no value, and the
    // comparison fails.
    EXPECT_EQ(exit_code(program), 0);
    // The output is read only after the exit has been checked, with its own 5 s limit.
    const auto out = program.out().rest(5s);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->ends_with("\n")) << *out;
    const auto lines = lines_of(*out);
    // Each search starts at the line the previous one matched, so the expected lines must appear
    // in the given order. For example, expected A then B against output B, A, B finds A at the
    // second line and B at the third.
    auto next = lines.begin();
    for (const std::string& line : param.lines) {
        next = std::find(next, lines.end(), line);
        ASSERT_NE(next, lines.end()) << "no line \"" << line << "\" in order in:\n" << *out;
    }
    // The tool's own usage reads whole at a terminal of 80 columns.
    if (param.lines == kToolUsage) {
        // Every output line is held to the limit, not only the expected ones; size() counts bytes.
        for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;
    }
    // A help or version answer must write nothing to standard error.
    EXPECT_EQ(program.err().rest(5s), "");
}

// The version, like the program paths below, comes from macros the build defines.
const std::string kVersion = TALLYVANE_VERSION;

// The lambda names each instantiated test after its case. Names must therefore be unique and made
// only of letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(
    Programs, CommandLineAnswer,
    ::testing::Values(AnswerCase{"ToolHelp", TALLYVANE_BINARY, "--help", kToolUsage},
                      AnswerCase{"ToolShortHelp", TALLYVANE_BINARY, "-h", kToolUsage},
                      AnswerCase{"ToolVersion", TALLYVANE_BINARY, "--version", {"tallyvane " + kVersion}},
                      AnswerCase{"WatchVersion", TALLYVANE_WATCH, "--version", {"tallyvane-watch " + kVersion}},
                      AnswerCase{"RelayVersion", TALLYVANE_RELAY, "--version", {"tallyvane-relay " + kVersion}},
                      AnswerCase{"PlayVersion", TALLYVANE_PLAY, "--version", {"tallyvane-play " + kVersion}},
                      AnswerCase{"BridgeVersion", TALLYVANE_BRIDGE, "--version", {"tallyvane-bridge " + kVersion}},
                      AnswerCase{"JudgeVersion", TALLYVANE_JUDGE, "--version", {"tallyvane-judge " + kVersion}},
                      AnswerCase{"WatchHelpListsVersion", TALLYVANE_WATCH, "--help",
                                 {"  --version                   print the version and exit"}},
                      AnswerCase{"PlayHelpListsVersion", TALLYVANE_PLAY, "--help",
                                 {"  --version                   print the version and exit"}},
                      AnswerCase{"JudgeHelp", TALLYVANE_JUDGE, "--help",
                                 {"Usage: tallyvane-judge [OPTIONS] FILE URL [DEST...]",
                                  "  --version                   print the version and exit",
                                  "Exit status: 0 every verdict ok; 1 a verdict not ok (late, wrong, missing); 2 a",
                                  "or no member on the page); 3 the run could not judge (no Chromium or Chromium"}}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tallyvane::blackbox
