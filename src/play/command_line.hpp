#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tallyvane::play {

struct PlayOptions {
    double speed = 1;
    bool loop = false;
    std::optional<std::uint64_t> seed;  // none given: the player draws one
    bool print = false;
    bool quiet = false;
    std::string file;                   // "-": standard input
    std::vector<std::string> destinations{"127.0.0.1:25835"};
};

// Reads the player's command line. Gives its options when it should go on; otherwise the exit
// status: 0 after --help, 2 after one line on standard error that says what is wrong.
std::variant<PlayOptions, int> read_play_command_line(int argc, char** argv);

}  // namespace tallyvane::play
