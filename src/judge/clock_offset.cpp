/*
 * Turns readings of the page's clock into an offset. It picks the reading with the shortest round
 * trip and takes the middle of that trip as the moment the page read its clock. From that it
 * derives a shift onto the monotonic clock, a wall-clock difference and an uncertainty.
 */
#include "judge/clock_offset.hpp"

namespace tallyvane::judge {
namespace {

using Clock = std::chrono::steady_clock;

// A time the browser gives in milliseconds as the judge's clock counts it.
Clock::duration page_duration(double ms) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms));
}

double ms_between(std::chrono::nanoseconds duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

}  // namespace

std::optional<ClockOffset> ClockOffset::of(const std::vector<ClockSample>& samples) {
    const ClockSample* best = nullptr;
    for (const ClockSample& sample : samples)
        if (best == nullptr || sample.came - sample.sent < best->came - best->sent) best = &sample;
    if (best == nullptr) return std::nullopt;
    ClockOffset offset;
    const auto middle = best->sent + (best->came - best->sent) / 2;
    // For example, sent at 1000 ms and came at 1010 ms gives a middle of 1005; with pageMs 5000
    // the shift is -3995 ms, so to_judge(5200) is 1205 ms and the uncertainty is 5 ms.
    offset.pageToJudge_ = middle.time_since_epoch() - page_duration(best->pageMs);
    const auto middleWall = best->sentWall + (best->cameWall - best->sentWall) / 2;
    offset.epochMs_ = best->pageMs - ms_between(middleWall.time_since_epoch());
    offset.uncertaintyMs_ = ms_between(best->came - best->sent) / 2;
    return offset;
}

Clock::time_point ClockOffset::to_judge(double pageMs) const {
    return Clock::time_point(page_duration(pageMs) + pageToJudge_);
}

}  // namespace tallyvane::judge
