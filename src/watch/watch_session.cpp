/*
 * Judges the feed's datagrams in arrival order, keeping between calls what the next judgement
 * needs. observe first asks out_of_its_slot whether a datagram came outside its slot as a copy of
 * recent bytes or as an older state than the reference; only otherwise does judge_in_slot check
 * its content, its change from earlier states, its interval, any gap and the drift. reference_
 * holds the latest fault-free state and lastSlot_ the time intervals are measured from. gap_ holds
 * datagrams still missing until the next in-slot datagram closes it, and summary adds interval
 * percentiles and drift to the running counts.
 */
#include "watch/watch_session.hpp"

#include "watch/datagram_reader.hpp"
#include "watch/feed_rules.hpp"

#include <algorithm>
#include <utility>

namespace tallyvane::watch {
namespace {

void append(std::vector<Problem>& to, std::vector<Problem> more) {
    to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// The nearest-rank percentile of values counted per millisecond; total is the sum of the counts.
std::chrono::milliseconds percentile(const std::map<std::int64_t, std::uint64_t>& counts, std::uint64_t total,
                                     std::uint64_t percent) {
    // The nearest rank is ceil(percent × total / 100), at least 1. With counts {998:1, 1000:3} and
    // total 4, p50 has rank 2, which the walk reaches at 1000. The counts must not be empty.
    const std::uint64_t rank = std::max<std::uint64_t>((percent * total + 99) / 100, 1);
    std::uint64_t seen = 0;
    for (const auto& [ms, count] : counts) {
        seen += count;
        if (seen >= rank) return std::chrono::milliseconds(ms);
    }
    // Reached only when the counts sum to less than total; it gives the largest value.
    return std::chrono::milliseconds(counts.rbegin()->first);
}

}  // namespace

Observation WatchSession::observe(std::chrono::milliseconds sinceStart, std::string_view bytes, std::uint64_t dropped) {
    Observation seen;
    // Sequence numbers start at 1 and count copies and reordered datagrams too.
    seen.seq = ++counts_.datagrams;
    seen.t = sinceStart;
    seen.bytes = bytes.size();
    seen.text = std::string(bytes);
    // Measured from the last in-slot datagram, so copies and late arrivals never shift the slots.
    if (lastSlot_) seen.interval = sinceStart - *lastSlot_;
    seen.dropped = dropped;
    counts_.dropped += dropped;
    // Drops reported with out-of-slot datagrams wait here until an in-slot datagram takes them and
    // resets the count to zero.
    unplacedDrops_ += dropped;

    if (!out_of_its_slot(seen, bytes)) {
        // In loop mode, the very first datagram's bytes arriving again mean the feed has begun
        // over.
        const bool restart = loop_ && first_ && *first_ == bytes;
        judge_in_slot(seen, restart, std::exchange(unplacedDrops_, 0));
    }
    // Out-of-slot datagrams enter the window too, so a copy of a copy is still recognised.
    recent_.push_back({seen.seq, seen.text});
    if (recent_.size() > kRecentDatagrams) recent_.pop_front();
    if (!first_) first_ = seen.text;

    counts_.problems += seen.problems.size();
    for (const Problem& problem : seen.problems) ++counts_.byCode[static_cast<std::size_t>(problem.code)];
    return seen;
}

bool WatchSession::out_of_its_slot(Observation& seen, std::string_view bytes) {
    if (!seen.interval || !out_of_slot(*seen.interval, timing_)) return false;
    // Recent bytes are searched newest first, and only when near_slot_before accepts the interval.
    for (auto sent = recent_.rbegin(); sent != recent_.rend() && near_slot_before(*seen.interval, timing_); ++sent) {
        if (sent->bytes != bytes) continue;
        seen.state = read_datagram(bytes).state;  // shown as it is; its faults were told the first time
        seen.problems.push_back({Code::Duplicate, "the same bytes as #" + std::to_string(sent->seq) + ", " +
                                                      std::to_string(seen.interval->count()) +
                                                      " ms after the datagram before in its slot: a copy"});
        return true;
    }
    Reading reading = read_datagram(bytes);
    // A reordered datagram must parse to a state older than a known reference.
    if (!reading.state || !reference_ || !older_than(*reading.state, *reference_)) return false;
    if (loop_ && first_ && *first_ == bytes) return false;
    seen.state = reading.state;
    seen.problems = std::move(reading.problems);
    append(seen.problems, range_problems(*seen.state));
    seen.problems.push_back(
        {Code::Reordered, "period " + std::to_string(seen.state->period) + ", mainClock " +
                              std::to_string(seen.state->mainClock) + " is older than the latest state (period " +
                              std::to_string(reference_->period) + ", mainClock " + std::to_string(reference_->mainClock) +
                              "): it came after a datagram sent later"});
    // One of a gap's datagrams, come late: not lost.
    if (gap_ && gap_->missing > 0 && (!gap_->from || older_than(*gap_->from, *seen.state)) &&
        older_than(*seen.state, gap_->to))
        --gap_->missing;
    // Nothing in the session's timing or reference moves, so the next interval is still measured
    // from the last in-slot datagram.
    return true;
}

void WatchSession::judge_in_slot(Observation& seen, bool restart, std::uint64_t dropped) {
    // Whatever a pending gap still misses when the next in-slot datagram arrives is reported as
    // lost with it.
    if (auto lost = close_gap()) seen.problems.push_back(std::move(*lost));
    if (seen.interval) {
        // Only in-slot intervals feed the percentiles.
        ++intervalCounts_[seen.interval->count()];
        ++intervalTotal_;
    }
    Reading reading = read_datagram(seen.text);
    seen.state = reading.state;
    append(seen.problems, std::move(reading.problems));
    if (seen.state) append(seen.problems, range_problems(*seen.state));

    const std::int64_t cycles = seen.interval ? cycles_in(*seen.interval, timing_) : 0;
    // A gap's cycles less one become the count of missing datagrams, so 3 cycles leave 2 to
    // account for.
    const auto gap = seen.interval ? gap_cycles(*seen.interval, timing_) : std::nullopt;
    // Beyond this many cycles a reference explains nothing: the ticks would cost too much.
    constexpr std::int64_t kLongestCheck = 10000;
    // The cycles from the last fault-free state to this datagram.
    const std::int64_t sinceReference = sinceReference_ + cycles;
    const bool afterFault = sinceReference_ > 0;
    // Whether the datagrams between were left out, so that neither the change nor the interval
    // is judged: a gap the feed's rules explain, or one the watcher's own socket made.
    bool skipped = false;
    if (restart) {
        skipped = gap.has_value() || dropped > 0;
    } else if (seen.state && reference_ && seen.interval) {
        // A state that follows from the reference after that many cycles explains the gap, a fault
        // or the drops; beyond kLongestCheck no check is tried.
        if ((gap || afterFault || dropped > 0) && sinceReference <= kLongestCheck &&
            follows_after_cycles(*reference_, *seen.state, sinceReference)) {
            skipped = gap.has_value() || dropped > 0;
        } else if (dropped > 0) {
            skipped = true;  // the states in between were never seen
        } else {
            // Otherwise the change is judged from the previous state when there is one, else from
            // the reference.
            append(seen.problems, transition_problems(previousState_ ? *previousState_ : *reference_, *seen.state));
        }
    } else {
        skipped = dropped > 0;
    }
    // Only content problems count as faults here; timing problems still let the state become the
    // reference.
    const bool faulty = std::any_of(seen.problems.begin(), seen.problems.end(), [](const Problem& problem) {
        return problem.code == Code::NotJson || problem.code == Code::Format || problem.code == Code::Range ||
               problem.code == Code::Transition;
    });
    if (seen.interval && !skipped) {
        if (auto timing = interval_problem(*seen.interval, timing_)) seen.problems.push_back(std::move(*timing));
    }
    // A gap in which the watcher's own socket dropped datagrams is the watcher's: what the feed
    // may have lost in it too cannot be told from a cadence that is never exact.
    if (skipped && dropped == 0 && gap.has_value())
        gap_ = Gap{seen.seq, gap.value() - 1, gap.value(), *seen.interval, reference_, seen.state.value_or(GameState{})};
    const bool startAgain = stopped_before(seen.interval, skipped && gap, timing_);
    if (auto drift = drift_problem(drift_, seen.t, startAgain, timing_)) seen.problems.push_back(std::move(*drift));
    seen.driftPpm = drift_ppm(drift_, timing_);

    if (seen.state && !faulty) {
        // The reference moves only to a fault-free state.
        reference_ = seen.state;
        sinceReference_ = 0;
    } else {
        // The cap keeps the count past the limit, so the check at the kLongestCheck bound fails,
        // without growing further.
        sinceReference_ = std::min(sinceReference, kLongestCheck + 1);
    }
    // This takes even a faulty or missing state.
    previousState_ = seen.state;
    lastSlot_ = seen.t;
}

std::optional<Problem> WatchSession::close_gap() {
    if (!gap_) return std::nullopt;
    // The pending gap is cleared whether or not anything is reported.
    const Gap gap = *std::exchange(gap_, std::nullopt);
    // Late arrivals may have brought the missing count down to zero.
    if (gap.missing <= 0) return std::nullopt;
    return lost_problem(gap.missing, gap.before, gap.cycles, gap.interval, timing_);
}

Summary WatchSession::summary() const {
    Summary summary = counts_;
    // A gap still open at the end is counted as one lost problem, though no datagram reported it.
    if (gap_ && gap_->missing > 0) {
        ++summary.problems;
        ++summary.byCode[static_cast<std::size_t>(Code::Lost)];
    }
    if (intervalTotal_ > 0) {
        summary.intervals = IntervalStats{percentile(intervalCounts_, intervalTotal_, 50),
                                          percentile(intervalCounts_, intervalTotal_, 99),
                                          std::chrono::milliseconds(intervalCounts_.rbegin()->first)};
    }
    summary.driftPpm = drift_ppm(drift_, timing_);
    return summary;
}

}  // namespace tallyvane::watch
