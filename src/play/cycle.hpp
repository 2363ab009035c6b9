#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tallyvane::play {

// One step of a playback: when it comes, counted from the start at speed 1, and the datagram
// it sends, if any (a silent cycle sends none while the match goes on).
struct Cycle {
    std::chrono::milliseconds at;
    std::optional<std::string> datagram;

    friend bool operator==(const Cycle&, const Cycle&) = default;
};

// What a recording holds: its datagrams at the times they came.
using Recording = std::vector<Cycle>;

// The feed's interval: a scenario's cycle, and the gap between the lines of the tool's console.
inline constexpr std::chrono::milliseconds kCycle{1000};

}  // namespace tallyvane::play
