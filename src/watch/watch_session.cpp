#include "watch/watch_session.hpp"

#include "watch/datagram_reader.hpp"
#include "watch/feed_rules.hpp"

#include <algorithm>

namespace tallyvane::watch {
namespace {

void append(std::vector<Problem>& to, std::vector<Problem> more) {
    to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// The nearest-rank percentile of sorted values.
std::chrono::milliseconds percentile(const std::vector<std::chrono::milliseconds>& sorted, std::size_t percent) {
    const std::size_t rank = (percent * sorted.size() + 99) / 100;
    return sorted[std::max<std::size_t>(rank, 1) - 1];
}

}  // namespace

Observation WatchSession::observe(std::chrono::milliseconds sinceStart, std::string_view bytes) {
    Observation seen;
    seen.seq = ++counts_.datagrams;
    seen.t = sinceStart;
    seen.bytes = bytes.size();

    Reading reading = read_datagram(bytes);
    seen.state = reading.state;
    seen.problems = std::move(reading.problems);
    if (seen.state) {
        append(seen.problems, range_problems(*seen.state));
        if (lastState_) append(seen.problems, transition_problems(*lastState_, *seen.state));
        lastState_ = seen.state;
    }
    if (lastArrival_) {
        seen.interval = sinceStart - *lastArrival_;
        intervals_.push_back(*seen.interval);
        if (auto timing = interval_problem(*seen.interval, tolerance_)) seen.problems.push_back(std::move(*timing));
    }
    lastArrival_ = sinceStart;

    counts_.problems += seen.problems.size();
    for (const Problem& problem : seen.problems) ++counts_.byCode[static_cast<std::size_t>(problem.code)];
    return seen;
}

Summary WatchSession::summary() const {
    Summary summary = counts_;
    if (!intervals_.empty()) {
        std::vector<std::chrono::milliseconds> sorted = intervals_;
        std::sort(sorted.begin(), sorted.end());
        summary.intervals = IntervalStats{percentile(sorted, 50), percentile(sorted, 99), sorted.back()};
    }
    return summary;
}

}  // namespace tallyvane::watch
