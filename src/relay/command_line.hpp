#pragma once

#include "relay/relay_decision.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tallyvane::relay {

struct RelayOptions {
    Impairments impairments;
    std::optional<std::uint64_t> seed;  // none given: the relay draws one
    bool quiet = false;
    std::string listen;
    std::vector<std::string> targets;
};

// The relay's options, or the exit status when it should not go on (0 after --help, 2 after
// one line on standard error).
std::variant<RelayOptions, int> read_relay_command_line(int argc, char** argv);

}  // namespace tallyvane::relay
