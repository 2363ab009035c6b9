#include "watch/watch_session.hpp"

#include "watch/datagram_reader.hpp"
#include "watch/feed_rules.hpp"

#include <algorithm>

namespace tallyvane::watch {
namespace {

void append(std::vector<Problem>& to, std::vector<Problem> more) {
    to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// The nearest-rank percentile of values counted per millisecond; total is the sum of the counts.
std::chrono::milliseconds percentile(const std::map<std::int64_t, std::uint64_t>& counts, std::uint64_t total,
                                     std::uint64_t percent) {
    const std::uint64_t rank = std::max<std::uint64_t>((percent * total + 99) / 100, 1);
    std::uint64_t seen = 0;
    for (const auto& [ms, count] : counts) {
        seen += count;
        if (seen >= rank) return std::chrono::milliseconds(ms);
    }
    return std::chrono::milliseconds(counts.rbegin()->first);
}

}  // namespace

Observation WatchSession::observe(std::chrono::milliseconds sinceStart, std::string_view bytes) {
    Observation seen;
    seen.seq = ++counts_.datagrams;
    seen.t = sinceStart;
    seen.bytes = bytes.size();
    seen.text = std::string(bytes);
    if (lastArrival_) {
        seen.interval = sinceStart - *lastArrival_;
        ++intervalCounts_[seen.interval->count()];
        ++intervalTotal_;
    }

    Reading reading = read_datagram(bytes);
    seen.state = reading.state;
    seen.problems = std::move(reading.problems);
    if (seen.state) append(seen.problems, range_problems(*seen.state));
    // A gap is judged as lost datagrams only against the datagram right before it, whose
    // arrival the interval is measured from.
    std::optional<std::int64_t> lost;
    if (seen.state && lastState_ && lastHadState_ && seen.interval)
        lost = lost_cycles(*lastState_, *seen.state, *seen.interval, timing_);
    if (lost) {
        seen.problems.push_back(lost_problem(*lost, *seen.interval, timing_));
    } else {
        if (seen.state && lastState_) append(seen.problems, transition_problems(*lastState_, *seen.state));
        if (seen.interval) {
            if (auto timing = interval_problem(*seen.interval, timing_)) seen.problems.push_back(std::move(*timing));
        }
    }
    const bool startAgain = stopped_before(seen.interval, lost.has_value(), timing_);
    if (auto drift = drift_problem(drift_, sinceStart, startAgain, timing_)) seen.problems.push_back(std::move(*drift));
    seen.driftPpm = drift_ppm(drift_, timing_);

    if (seen.state) lastState_ = seen.state;
    lastHadState_ = seen.state.has_value();
    lastArrival_ = sinceStart;

    counts_.problems += seen.problems.size();
    for (const Problem& problem : seen.problems) ++counts_.byCode[static_cast<std::size_t>(problem.code)];
    return seen;
}

Summary WatchSession::summary() const {
    Summary summary = counts_;
    if (intervalTotal_ > 0) {
        summary.intervals = IntervalStats{percentile(intervalCounts_, intervalTotal_, 50),
                                          percentile(intervalCounts_, intervalTotal_, 99),
                                          std::chrono::milliseconds(intervalCounts_.rbegin()->first)};
    }
    summary.driftPpm = drift_ppm(drift_, timing_);
    return summary;
}

}  // namespace tallyvane::watch
