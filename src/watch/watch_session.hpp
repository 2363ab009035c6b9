#pragma once

#include "game_state.hpp"
#include "watch/drift_rule.hpp"
#include "watch/feed_rules.hpp"
#include "watch/problem.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallyvane::watch {

// One received datagram and what the watcher found in it.
struct Observation {
    std::uint64_t seq = 0;                          // 1 for the first datagram
    std::chrono::milliseconds t{0};                 // since the watcher started
    // Since the datagram before that took a feed cycle of its own (not a duplicate or reordered
    // one); none for the first.
    std::optional<std::chrono::milliseconds> interval;
    std::size_t bytes = 0;
    std::string text;                               // the datagram as received
    std::optional<GameState> state;                 // none when the text is no complete state
    std::vector<Problem> problems;
    std::optional<std::int64_t> driftPpm;           // the feed's drift measured so far
    std::uint64_t dropped = 0;                      // by the watcher's own socket before this one
};

struct IntervalStats {
    std::chrono::milliseconds median{0};
    std::chrono::milliseconds p99{0};
    std::chrono::milliseconds max{0};
};

struct Summary {
    std::uint64_t datagrams = 0;
    std::uint64_t problems = 0;
    std::array<std::uint64_t, kCodes.size()> byCode{};  // in the order of kCodes
    std::optional<IntervalStats> intervals;         // none before the second datagram
    std::optional<std::int64_t> driftPpm;           // none before the second cycle of a schedule
    std::uint64_t dropped = 0;                      // by the watcher's own socket, never the feed's
};

// How many of the latest datagrams a copy is looked for among.
inline constexpr std::size_t kRecentDatagrams = 8;

// The watcher's memory between datagrams: the time of the last datagram that took a feed cycle,
// the last state without fault (the reference the next one is checked against, after as many
// cycles as have passed since), the latest datagrams' bytes and what it has counted. Times are
// handed in, so the checks run without a clock.
class WatchSession {
public:
    // loop: a datagram the same as the first one starts the feed again.
    explicit WatchSession(const Timing& timing, bool loop = false) : timing_(timing), loop_(loop) {}

    // Checks a datagram that arrived `sinceStart` after the watcher started; `dropped`: how many
    // the watcher's own socket dropped before it.
    Observation observe(std::chrono::milliseconds sinceStart, std::string_view bytes, std::uint64_t dropped = 0);
    std::uint64_t datagrams() const { return counts_.datagrams; }
    // Costs as much after a day as after a minute: the intervals are kept as counts per millisecond.
    // A gap still open (its datagrams may yet come, reordered) counts as lost here.
    Summary summary() const;

private:
    struct Sent {
        std::uint64_t seq;
        std::string bytes;
    };
    // A gap left by datagrams that did not come in their slots: judged `lost` once the next
    // datagram in a slot of its own comes and none of them came reordered before it.
    struct Gap {
        std::uint64_t before;  // the datagram after the gap
        std::int64_t missing;
        std::int64_t cycles;
        std::chrono::milliseconds interval;
        std::optional<GameState> from;  // the reference before the gap
        GameState to;
    };

    // The copy, or the reordered datagram, that `seen` is; false for a datagram in a slot of its own.
    bool out_of_its_slot(Observation& seen, std::string_view bytes);
    // The `transition`, `late` and `lost` problems of a datagram in a slot of its own.
    void judge_in_slot(Observation& seen, bool restart, std::uint64_t dropped);
    std::optional<Problem> close_gap();

    Timing timing_;
    bool loop_;
    std::optional<std::string> first_;
    std::optional<std::chrono::milliseconds> lastSlot_;
    std::optional<GameState> reference_;
    std::int64_t sinceReference_ = 0;   // cycles since the reference's datagram
    std::optional<GameState> previousState_;  // the state of the datagram in the slot before, if any
    std::deque<Sent> recent_;           // the latest kRecentDatagrams, copies left out
    std::optional<Gap> gap_;
    std::uint64_t unplacedDrops_ = 0;   // drops not yet set against a gap
    DriftWatch drift_;
    std::map<std::int64_t, std::uint64_t> intervalCounts_;  // milliseconds -> datagrams
    std::uint64_t intervalTotal_ = 0;
    Summary counts_;
};

}  // namespace tallyvane::watch
