#pragma once

#include "relay/relay_decision.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tallyvane::relay {

using Clock = std::chrono::steady_clock;

// How long a datagram held back for reordering waits for a later one to go after. Longer than
// the tool's interval (a second plus what a cycle takes), so a held datagram of its feed goes
// after the next one rather than alone just before it.
inline constexpr std::chrono::milliseconds kReorderWait{1500};

struct Counts {
    std::uint64_t received = 0;
    std::uint64_t sent = 0;  // datagrams put on the wire, copies included
    std::uint64_t dropped = 0;
    std::uint64_t duplicated = 0;
    std::uint64_t reordered = 0;  // held back and sent right after a datagram received later
    std::uint64_t heldAlone = 0;  // held back, but none received later went out within kReorderWait
    std::uint64_t corrupted = 0;
    std::uint64_t failed = 0;  // sends the system refused
    // Copies taken in and not yet sent or refused: delayed, held back, or handed out by take_due
    // and not yet counted. So received + duplicated = sent + dropped + failed + pending, always.
    std::uint64_t pending = 0;
};

// A datagram to put on the wire now.
struct Outgoing {
    std::uint64_t seq;  // the relay's number of the datagram, 1 for the first it received
    std::string bytes;
    std::string note;  // for the first copy of a held datagram: how its hold ended
};

// The way to one destination: decides the fate of each datagram as it comes in and hands
// back what is due whenever asked. The time is handed in, so the schedule runs without a clock.
class Channel {
public:
    Channel(Impairments impairments, Draws draws) : impairments_(impairments), draws_(std::move(draws)) {}

    // Takes datagram number seq, received at `now`; gives one text per impairment done to it.
    // Numbers go up with each call.
    std::vector<std::string> receive(Clock::time_point now, std::uint64_t seq, std::string bytes);
    // Everything due by `now`, in the order it goes out.
    std::vector<Outgoing> take_due(Clock::time_point now);
    // When take_due next has something, if ever.
    std::optional<Clock::time_point> next_due() const;

    // The outcome of putting one Outgoing on the wire.
    void count_send(bool sent) {
        --counts_.pending;
        ++(sent ? counts_.sent : counts_.failed);
    }
    const Counts& counts() const { return counts_; }

private:
    struct Pending {
        std::uint64_t seq;
        std::string bytes;
        int copies;
    };
    struct Held {
        Pending datagram;
        Clock::time_point from;   // its delay over: the first later datagram to go out from then takes it along
        Clock::time_point until;  // sent alone then if none has
    };

    static void emit(std::vector<Outgoing>& out, const Pending& pending, std::string note = {});
    // After datagram `seq` went out at `at`: every held datagram received before it and held
    // by then goes right after it, in the order they came.
    void release_before(std::vector<Outgoing>& out, Clock::time_point at, std::uint64_t seq);
    // The held datagram whose wait ends first.
    std::deque<Held>::const_iterator first_held() const;

    Impairments impairments_;
    Draws draws_;
    Counts counts_;
    // Ordered by due time, then by arrival: equal delays keep the order of arrival.
    std::map<std::pair<Clock::time_point, std::uint64_t>, Pending> scheduled_;
    std::deque<Held> held_;  // in the order they came
};

}  // namespace tallyvane::relay
