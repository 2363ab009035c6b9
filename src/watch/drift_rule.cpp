/*
 * Follows the feed's schedule from arrival times and measures its rate against the watcher's
 * clock. A caller uses stopped_before to decide whether an arrival starts a new schedule, passes
 * that to drift_problem for every arrival, and may ask drift_ppm at any time. drift_problem gives
 * each arrival a cycle and keeps the latest kDriftWindow offsets in DriftWatch. It compares their
 * median with the baseline from the schedule's first window. start_again folds a finished
 * schedule's co-moments into earlierSxx and earlierSxy, so drift_ppm fits one slope across every
 * schedule.
 */
#include "watch/drift_rule.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace tallyvane::watch {
namespace {

// A running update: dx is taken against the old mean and multiplied by the distance to the new
// one, which avoids subtracting large sums of squares.
void add_point(LineFit& fit, double x, double y) {
    ++fit.points;
    const double dx = x - fit.meanX;
    fit.meanX += dx / static_cast<double>(fit.points);
    fit.meanY += (y - fit.meanY) / static_cast<double>(fit.points);
    fit.sxx += dx * (x - fit.meanX);
    fit.sxy += dx * (y - fit.meanY);
}

// Copies because nth_element reorders; values must not be empty, and for a window of nine the
// fifth smallest is returned.
std::int64_t median(const std::deque<std::int64_t>& values) {
    std::vector<std::int64_t> sorted(values.begin(), values.end());
    const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
    std::nth_element(sorted.begin(), middle, sorted.end());
    return *middle;
}

void start_again(DriftWatch& watch, std::chrono::milliseconds at) {
    // Only the co-moments carry over, and each schedule keeps its own means, so a jump in offset
    // level between schedules does not tilt the pooled slope.
    watch.earlierSxx += watch.fit.sxx;
    watch.earlierSxy += watch.fit.sxy;
    watch.fit = LineFit{};
    watch.start = at;
    watch.recent.clear();
    watch.baseline.reset();
    watch.outside = false;
}

// The whole number nearest to a / b (b > 0), halves up, for any sign of a.
std::int64_t nearest(std::int64_t a, std::int64_t b) {
    const std::int64_t shifted = a + b / 2;
    // Rounds toward minus infinity for a negative sum: a = -1500, b = 1000 gives shifted -1000 and
    // -1, while a = -1600 gives -2.
    return shifted >= 0 ? shifted / b : -((-shifted + b - 1) / b);
}

// 10.9 s
std::string seconds_text(std::chrono::milliseconds span) {
    // Truncates to tenths: 10950 ms gives 109 tenths, "10.9 s".
    const auto tenths = span.count() / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

}  // namespace

bool stopped_before(std::optional<std::chrono::milliseconds> interval, bool lost, const Timing& timing) {
    using namespace std::chrono_literals;
    // No interval before this datagram means it is the first.
    if (!interval) return true;
    // At an expected interval of 1000 ms, a silence needs 1500 ms; at 400 ms, the one-second floor
    // applies.
    return !lost && *interval * 2 >= timing.interval * 3 && *interval >= 1s;
}

std::optional<Problem> drift_problem(DriftWatch& watch, std::chrono::milliseconds at, bool startAgain,
                                     const Timing& timing) {
    // A non-positive expected interval disables the rule.
    if (timing.interval.count() <= 0) return std::nullopt;
    if (startAgain || !watch.start) start_again(watch, at);
    const std::int64_t interval = timing.interval.count();
    const std::int64_t elapsed = (at - *watch.start).count();
    const std::int64_t expected = watch.recent.empty() ? 0 : median(watch.recent);
    // Take interval 1000 with a recent median offset of 40. Elapsed 3060 gives nearest(3020, 1000)
    // = 3 and offset 60. Elapsed 5040 gives cycle 5, so a missing cycle 4 is counted.
    const std::int64_t cycle = nearest(elapsed - expected, interval);
    const std::int64_t offset = elapsed - cycle * interval;
    add_point(watch.fit, static_cast<double>(cycle), static_cast<double>(offset));
    watch.recent.push_back(offset);
    if (watch.recent.size() > kDriftWindow) watch.recent.pop_front();
    // The first kDriftWindow - 1 arrivals of each schedule give no verdict.
    if (watch.recent.size() < kDriftWindow) return std::nullopt;

    const std::int64_t smoothed = median(watch.recent);
    if (!watch.baseline) watch.baseline = smoothed;
    const std::int64_t excursion = smoothed - *watch.baseline;
    // Back once well inside: an offset that wavers about the tolerance is one excursion.
    if (std::llabs(excursion) * 2 <= timing.driftTolerance.count()) watch.outside = false;
    // With a tolerance of 100, an excursion of 120 is reported once. It is reported again only
    // after falling to 50 or less and then going past 100.
    if (std::llabs(excursion) <= timing.driftTolerance.count() || watch.outside) return std::nullopt;
    watch.outside = true;
    return Problem{Code::Drift, "arrivals " + std::to_string(std::llabs(excursion)) + " ms " +
                                    (excursion > 0 ? "behind" : "ahead of") + " the feed's schedule, expected within " +
                                    std::to_string(timing.driftTolerance.count()) + " ms (one every " +
                                    std::to_string(interval) + " ms for " + seconds_text(at - *watch.start) + ")"};
}

std::optional<std::int64_t> drift_ppm(const DriftWatch& watch, const Timing& timing) {
    const double sxx = watch.earlierSxx + watch.fit.sxx;
    // sxx stays 0 until some schedule holds two different cycles.
    if (sxx <= 0 || timing.interval.count() <= 0) return std::nullopt;
    // The offset grows by this many milliseconds per cycle when the feed runs slow.
    const double slope = (watch.earlierSxy + watch.fit.sxy) / sxx;
    // A slope of 0.5 ms per cycle at a 1000 ms interval gives -500 ppm.
    return std::llround(-slope / static_cast<double>(timing.interval.count()) * 1e6);
}

}  // namespace tallyvane::watch
