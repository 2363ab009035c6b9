/*
 * Counts how often identical bytes come again within kLoopWindow of their first arrival; different
 * bytes or a later arrival restart the count from zero.
 */
#include "relay/loop_guard.hpp"

namespace tallyvane::relay {

bool LoopGuard::looping(std::string_view bytes, std::chrono::steady_clock::time_point arrived) {
    if (bytes == last_ && arrived - first_ < kLoopWindow) return ++repeats_ > kLoopRepeats;
    last_.assign(bytes);
    first_ = arrived;
    repeats_ = 0;
    return false;
}

}  // namespace tallyvane::relay
