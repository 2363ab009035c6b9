#pragma once

#include <chrono>
#include <optional>

namespace tallyvane::watch {

// The system clock and the steady clock, read one right after the other.
struct ClockReading {
    std::chrono::system_clock::time_point system;
    std::chrono::steady_clock::time_point steady;
};

// The kernel stamps a datagram's arrival on the system clock, which an NTP correction or a date
// set by hand may step; the watcher times arrivals on the steady clock, which never steps. The
// arrival is `now` on the steady clock less how long before `now` the stamp lies on the system
// clock, so a step between two reads changes no interval. A step while a datagram waited
// unread would put it after `now` or before the arrival read before it (`notBefore`); it is
// held within those bounds.
std::chrono::steady_clock::time_point steady_arrival(std::chrono::system_clock::time_point stamp, const ClockReading& now,
                                                     std::optional<std::chrono::steady_clock::time_point> notBefore);

}  // namespace tallyvane::watch
