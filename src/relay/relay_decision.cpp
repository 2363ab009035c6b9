/*
 * Turns seven draws per datagram into its fate: loss is checked first and ends the decision, then
 * duplication, reordering and corruption are checked independently, and the delay is the base
 * delay plus a uniform jitter.
 */
#include "relay/relay_decision.hpp"

#include <array>
#include <memory>
#include <random>

namespace tallyvane::relay {
namespace {

// A draw as a fraction in [0, 1) from its top 53 bits; a probability of 1 is always met.
bool happens(std::uint64_t draw, double probability) {
    // The top 53 bits times 2^-53 lie in [0, 1), so a probability of 0 is never met and 1 is
    // always met.
    return static_cast<double>(draw >> 11) * 0x1.0p-53 < probability;
}

}  // namespace

Draws seeded_draws(std::uint64_t seed, std::size_t destination) {
    // Both halves of the seed and the destination's index go in, so each destination gets its own
    // stream from one seed.
    std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                           static_cast<std::uint32_t>(destination)};
    // Shared, so every copy of the returned std::function advances the same generator.
    auto generator = std::make_shared<std::mt19937_64>(sequence);
    return [generator] { return (*generator)(); };
}

Decision decide(const Impairments& impairments, const Draws& draws, std::string_view datagram) {
    std::array<std::uint64_t, kDrawsPerDecision> draw{};
    // All seven are drawn before anything is decided, even for a datagram that is dropped.
    for (std::uint64_t& value : draw) value = draws();

    Decision decision;
    if (happens(draw[0], impairments.loss)) {
        decision.drop = true;
        return decision;
    }
    decision.duplicate = happens(draw[1], impairments.duplicate);
    decision.reorder = happens(draw[2], impairments.reorder);
    if (happens(draw[3], impairments.corrupt) && !datagram.empty()) {
        // For example, a 10-byte datagram and a draw of 23 give position 3.
        const std::size_t position = draw[4] % datagram.size();
        // XOR with 1..255: a different byte, each of the other 255 values equally likely.
        const auto value = static_cast<std::uint8_t>(static_cast<std::uint8_t>(datagram[position]) ^ (1 + draw[5] % 255));
        decision.corruption = Corruption{position, value};
    }
    const auto jitter = static_cast<std::uint64_t>(impairments.jitter.count());
    // Jitter 20 gives 0 to 20 ms on top of the delay; jitter 0 takes the draw modulo 1, so it adds
    // nothing.
    decision.delay = impairments.delay + std::chrono::milliseconds(static_cast<std::int64_t>(draw[6] % (jitter + 1)));
    return decision;
}

}  // namespace tallyvane::relay
