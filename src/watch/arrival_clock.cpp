/*
 * Moves a system-clock arrival stamp onto the steady clock by subtracting how long ago the stamp
 * lies, kept no later than now and no earlier than notBefore.
 */
#include "watch/arrival_clock.hpp"

#include <algorithm>

namespace tallyvane::watch {

std::chrono::steady_clock::time_point steady_arrival(std::chrono::system_clock::time_point stamp, const ClockReading& now,
                                                     std::optional<std::chrono::steady_clock::time_point> notBefore) {
    const auto waited = std::max(now.system - stamp, std::chrono::system_clock::duration::zero());
    auto at = now.steady - std::chrono::duration_cast<std::chrono::steady_clock::duration>(waited);
    // std::min keeps the result at or before now.steady, even when notBefore lies after it.
    if (notBefore && at < *notBefore) at = std::min(*notBefore, now.steady);
    return at;
}

}  // namespace tallyvane::watch
