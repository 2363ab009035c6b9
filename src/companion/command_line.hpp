#pragma once

#include "relay/relay_decision.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tallyvane::companion {

inline constexpr int kBadCommandLine = 2;
inline constexpr const char* kWatchProgram = "tallyvane-watch";
inline constexpr const char* kRelayProgram = "tallyvane-relay";

struct WatchOptions {
    bool json = false;
    std::uint64_t count = 0;  // 0: no limit
    double seconds = 0;       // 0: no limit
    int tolerance = 50;
    std::string address = "127.0.0.1:25835";
};

struct RelayOptions {
    relay::Impairments impairments;
    std::optional<std::uint64_t> seed;  // none given: the relay draws one
    bool quiet = false;
    std::string listen;
    std::vector<std::string> targets;
};

// Read a companion's command line. Give its options when the program should go on; otherwise the
// exit status: 0 after --help, 2 after one line on standard error that says what is wrong. Both
// companions' command lines are read in one file, so the command-line library (all in headers)
// is compiled once.
std::variant<WatchOptions, int> read_watch_command_line(int argc, char** argv);
std::variant<RelayOptions, int> read_relay_command_line(int argc, char** argv);

// One line on standard error for a bad value found after reading; gives the exit status.
int bad_command_line(std::string_view program, const std::string& what);

}  // namespace tallyvane::companion
