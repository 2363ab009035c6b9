/*
 * Follows a stretch of unsent datagrams and reports only changes of state, not repeats.
 */
#include "feed/feed_interruption.hpp"

namespace tallyvane::feed {

std::optional<std::string> note_send_result(std::optional<Interruption>& current, const std::optional<std::string>& error) {
    if (!error) {
        if (!current) return std::nullopt;
        const std::uint64_t notSent = current->notSent;
        current.reset();
        return "Feed resumed: " + std::to_string(notSent) + " datagrams not sent";
    }
    if (current && current->reason == *error) {
        ++current->notSent;
        return std::nullopt;
    }
    // A new reason keeps the running count: failing twice for A and then once for B gives notSent
    // 3, and resuming then reports 3.
    const std::uint64_t notSent = current ? current->notSent : 0;
    current = Interruption{*error, notSent + 1};
    return "Feed interrupted: " + *error;
}

std::string interruption_notice(const std::optional<Interruption>& current) {
    return current ? "Feed interrupted: " + current->reason : std::string();
}

}  // namespace tallyvane::feed
