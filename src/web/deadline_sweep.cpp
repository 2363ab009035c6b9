#include "web/deadline_sweep.hpp"

namespace tallyvane::web {

void DeadlineSweep::watch(Entry& entry, Clock::time_point now) {
    // The first connection after an idle spell starts the interval afresh.
    if (entries_.empty()) next_ = now + interval_;
    entries_.push_back(entry);
}

std::optional<DeadlineSweep::Clock::duration> DeadlineSweep::wait_before_sweep(Clock::time_point now) const {
    if (entries_.empty()) return std::nullopt;
    return next_ > now ? next_ - now : Clock::duration::zero();
}

}  // namespace tallyvane::web
