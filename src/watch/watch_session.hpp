#pragma once

#include "game_state.hpp"
#include "watch/drift_rule.hpp"
#include "watch/feed_rules.hpp"
#include "watch/problem.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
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
    std::optional<std::chrono::milliseconds> interval;  // since the datagram before; none for the first
    std::size_t bytes = 0;
    std::string text;                               // the datagram as received
    std::optional<GameState> state;                 // none when the text is no complete state
    std::vector<Problem> problems;
    std::optional<std::int64_t> driftPpm;           // the feed's drift measured so far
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
};

// The watcher's memory between datagrams: the time of the last datagram, the last complete
// state (the one the next transition is checked against) and what it has counted. Times are
// handed in, so the checks run without a clock.
class WatchSession {
public:
    explicit WatchSession(const Timing& timing) : timing_(timing) {}

    // Checks a datagram that arrived `sinceStart` after the watcher started.
    Observation observe(std::chrono::milliseconds sinceStart, std::string_view bytes);
    std::uint64_t datagrams() const { return counts_.datagrams; }
    // Costs as much after a day as after a minute: the intervals are kept as counts per millisecond.
    Summary summary() const;

private:
    Timing timing_;
    std::optional<std::chrono::milliseconds> lastArrival_;
    std::optional<GameState> lastState_;
    bool lastHadState_ = false;  // whether lastState_ is the datagram right before
    DriftWatch drift_;
    std::map<std::int64_t, std::uint64_t> intervalCounts_;  // milliseconds -> datagrams
    std::uint64_t intervalTotal_ = 0;
    Summary counts_;
};

}  // namespace tallyvane::watch
