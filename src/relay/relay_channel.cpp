/*
 * Keeps one destination's schedule: receive applies the decision, counts it and puts each datagram
 * either in scheduled_, keyed by due time and seq, or in held_ to wait for a later datagram.
 * take_due repeatedly takes whichever is due first, the earliest scheduled entry or the held entry
 * whose wait ends first, and each one sent releases the held datagrams received before it.
 * next_due tells the caller when to call take_due again; pending rises in receive and falls only
 * through count_send.
 */
#include "relay/relay_channel.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace tallyvane::relay {
namespace {

// The byte as 0x and two hex digits, for example 0x0a.
std::string hex(std::uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", byte);
    return text;
}

}  // namespace

std::vector<std::string> Channel::receive(Clock::time_point now, std::uint64_t seq, std::string bytes) {
    ++counts_.received;
    const Decision decision = decide(impairments_, draws_, bytes);
    if (decision.drop) {
        ++counts_.dropped;
        return {"dropped"};
    }

    std::vector<std::string> said;
    if (decision.corruption) {
        ++counts_.corrupted;
        // decide draws the position modulo the datagram's size, so it always lies inside bytes.
        char& byte = bytes[decision.corruption->position];
        said.push_back("corrupted byte " + std::to_string(decision.corruption->position) + ": " +
                       hex(static_cast<std::uint8_t>(byte)) + " to " + hex(decision.corruption->value));
        byte = static_cast<char>(decision.corruption->value);
    }
    if (decision.duplicate) {
        ++counts_.duplicated;
        said.emplace_back("duplicated");
    }
    if (decision.delay.count() > 0) said.push_back("delayed " + std::to_string(decision.delay.count()) + " ms");

    // A duplicated datagram is one Pending with two copies, and adds 2 to pending.
    Pending pending{seq, std::move(bytes), decision.duplicate ? 2 : 1};
    counts_.pending += static_cast<std::uint64_t>(pending.copies);
    const auto due = now + decision.delay;
    if (decision.reorder) {
        said.emplace_back("held back to go after the next one");
        // Held from its due time until kReorderWait later; release_before or take_due sends it.
        held_.push_back({std::move(pending), due, due + kReorderWait});
    } else {
        // seq rises with each call, so no two entries share a key.
        scheduled_.emplace(std::make_pair(due, seq), std::move(pending));
    }
    return said;
}

// std::exchange empties the note after the first copy, so the second copy goes out without one.
void Channel::emit(std::vector<Outgoing>& out, const Pending& pending, std::string note) {
    for (int copy = 0; copy < pending.copies; ++copy)
        out.push_back({pending.seq, pending.bytes, std::exchange(note, {})});
}

void Channel::release_before(std::vector<Outgoing>& out, Clock::time_point at, std::uint64_t seq) {
    for (auto waiting = held_.begin(); waiting != held_.end();) {
        // Skips datagrams received at or after seq and those whose delay has not ended by at.
        // Example: datagram 3 held from 10 ms, then datagram 4 sent at 12 ms: 3 < 4 and 10 ≤ 12,
        // so 3 goes right after 4.
        if (waiting->datagram.seq >= seq || waiting->from > at) {
            ++waiting;
            continue;
        }
        ++counts_.reordered;
        emit(out, waiting->datagram, "reordered: sent right after datagram " + std::to_string(seq));
        waiting = held_.erase(waiting);
    }
}

// A linear scan, because held_ is in arrival order and different delays give different until
// times.
std::deque<Channel::Held>::const_iterator Channel::first_held() const {
    return std::min_element(held_.begin(), held_.end(),
                            [](const Held& a, const Held& b) { return a.until < b.until; });
}

std::vector<Outgoing> Channel::take_due(Clock::time_point now) {
    std::vector<Outgoing> out;
    for (;;) {
        const auto held = first_held();
        const bool scheduledDue = !scheduled_.empty() && scheduled_.begin()->first.first <= now;
        const bool heldDue = held != held_.end() && held->until <= now;
        if (!scheduledDue && !heldDue) return out;
        // Each goes out at its own time, not `now`, so a late call sends what a timely one would.
        if (scheduledDue && (!heldDue || scheduled_.begin()->first.first <= held->until)) {
            const auto [at, seq] = scheduled_.begin()->first;
            emit(out, scheduled_.begin()->second);
            scheduled_.erase(scheduled_.begin());
            release_before(out, at, seq);
        } else {
            // The held datagram's own until time, not now, decides which other held ones it
            // releases.
            const auto at = held->until;
            const auto seq = held->datagram.seq;
            ++counts_.heldAlone;
            emit(out, held->datagram,
                 "held back " + std::to_string(kReorderWait.count()) + " ms, no later one went out: sent alone");
            held_.erase(held);
            // A datagram sent alone also releases older held datagrams whose delay has ended.
            release_before(out, at, seq);
        }
    }
}

std::optional<Clock::time_point> Channel::next_due() const {
    std::optional<Clock::time_point> next;
    if (!scheduled_.empty()) next = scheduled_.begin()->first.first;
    if (const auto held = first_held(); held != held_.end() && (!next || held->until < *next)) next = held->until;
    return next;
}

}  // namespace tallyvane::relay
