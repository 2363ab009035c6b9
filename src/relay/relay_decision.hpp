#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace tallyvane::relay {

// What the relay does to the datagrams: each a probability from 0 to 1, and the delay.
struct Impairments {
    double loss = 0;
    double duplicate = 0;
    double reorder = 0;
    double corrupt = 0;
    std::chrono::milliseconds delay{0};
    std::chrono::milliseconds jitter{0};  // a uniform 0..jitter on top of the delay
};

// Uniform 64-bit draws; injected, so that a test can script them.
using Draws = std::function<std::uint64_t()>;

// The draws for one destination: a 64-bit Mersenne Twister seeded from the relay's seed and
// the destination's place on the command line. Both are defined to the bit by the C++
// standard, so a seed replays the same decisions on any machine.
Draws seeded_draws(std::uint64_t seed, std::size_t destination);

// A changed byte: at this position the datagram gets this value, never the one it had.
struct Corruption {
    std::size_t position;
    std::uint8_t value;
};

struct Decision {
    bool drop = false;
    bool duplicate = false;
    bool reorder = false;
    std::optional<Corruption> corruption;
    std::chrono::milliseconds delay{0};
};

// The number of draws one decision takes, whatever it decides, so that the fate of each
// datagram depends only on the seed and its place in the stream.
inline constexpr int kDrawsPerDecision = 7;

// What happens to one datagram on its way to one destination.
Decision decide(const Impairments& impairments, const Draws& draws, std::string_view datagram);

}  // namespace tallyvane::relay
