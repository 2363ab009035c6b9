#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace tallyvane::watch {

struct WatchOptions {
    bool json = false;
    std::uint64_t count = 0;  // 0: no limit
    double seconds = 0;       // 0: no limit
    int interval = 1000;      // milliseconds expected between datagrams
    int tolerance = 50;
    int driftTolerance = 100;  // milliseconds the arrivals may be off the feed's schedule
    bool loop = false;         // a datagram the same as the first starts the feed again
    std::string address = "127.0.0.1:25835";
};

// The watcher's options, or the exit status when it should not go on (0 after --help, 2 after
// one line on standard error).
std::variant<WatchOptions, int> read_watch_command_line(int argc, char** argv);

}  // namespace tallyvane::watch
