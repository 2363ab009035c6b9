/*
 * Sets the calling thread's timer slack to 1 ns; prctl's result is ignored.
 */
#include "companion/timer_slack.hpp"

#include <sys/prctl.h>

namespace tallyvane::companion {

void keep_timers_precise() { ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

}  // namespace tallyvane::companion
