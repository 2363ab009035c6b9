#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace CLI {
class App;
}

namespace tallyvane::companion {

inline constexpr int kBadCommandLine = 2;
inline constexpr const char* kWatchProgram = "tallyvane-watch";
inline constexpr const char* kRelayProgram = "tallyvane-relay";

// Reads a companion's command line into the options of app. Nothing when the program should go
// on; otherwise the exit status: 0 after --help, 2 after one line on standard error that says
// what is wrong.
std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv);

// One line on standard error for a bad value found after reading; gives the exit status.
int bad_command_line(std::string_view program, const std::string& what);

}  // namespace tallyvane::companion
