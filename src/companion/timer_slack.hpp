#pragma once

namespace tallyvane::companion {

// Asks the kernel to wake this program's timers when they are due rather than up to the 50 µs
// later it allows itself by default to group wake-ups: the companions keep their datagrams
// on a schedule. Nothing changes where the system refuses.
void keep_timers_precise();

}  // namespace tallyvane::companion
