#pragma once

#include "watch/feed_rules.hpp"
#include "watch/problem.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace tallyvane::watch {

// How many arrivals the schedule is judged over: the median offset of this many, so that a few
// late datagrams never move it.
inline constexpr std::size_t kDriftWindow = 9;

// A least-squares line through points, kept as running means and co-moments: as exact after a
// day as after a minute, at the same cost.
struct LineFit {
    std::int64_t points = 0;
    double meanX = 0;
    double meanY = 0;
    double sxx = 0;
    double sxy = 0;
};

// The feed's schedule as the arrivals show it: the arrival that started it plus k expected
// intervals, and how far the latest arrivals are from it. Each arrival takes the cycle k whose
// time lies nearest to it once the offset the latest arrivals show is allowed for: so cycles
// that brought no datagram (lost ones, or slots the feed skipped) are counted, a copy or a
// datagram that overtook another shares a cycle, and an offset that grows cycle by cycle is
// followed however far it goes.
struct DriftWatch {
    std::optional<std::chrono::milliseconds> start;  // the arrival the schedule starts from
    std::deque<std::int64_t> recent;                 // offsets in ms from the schedule, the latest kDriftWindow
    std::optional<std::int64_t> baseline;            // the median offset of the schedule's first window
    bool outside = false;                            // an excursion beyond the tolerance was reported
    LineFit fit;                                     // offsets against cycles since the start
    double earlierSxx = 0;                           // the co-moments of the schedules before
    double earlierSxy = 0;
};

// Whether the feed stopped before this datagram, so that its schedule starts again: a silence
// of one and a half intervals or more, and at least a second, that lost datagrams do not explain.
// The first datagram starts the first schedule.
bool stopped_before(std::optional<std::chrono::milliseconds> interval, bool lost, const Timing& timing);

// Places an arrival on the schedule, or starts it again with the arrival. A `drift` problem when
// the median offset of the latest kDriftWindow arrivals leaves the tolerance around that of the
// schedule's first kDriftWindow (so the schedule's phase is never taken from one arrival, which
// may itself be late); one per excursion, the next once it has come back within half the
// tolerance.
std::optional<Problem> drift_problem(DriftWatch& watch, std::chrono::milliseconds at, bool startAgain,
                                     const Timing& timing);

// The feed's rate against the watcher's clock over all the arrivals so far, in parts per
// million of the expected interval: negative when the feed runs slow (its intervals are
// longer). None before a schedule has two cycles.
std::optional<std::int64_t> drift_ppm(const DriftWatch& watch, const Timing& timing);

}  // namespace tallyvane::watch
