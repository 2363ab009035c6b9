#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tallyvane::feed {

// A stretch of cycles whose datagrams did not go out: the latest reason, and how many.
struct Interruption {
    std::string reason;
    std::uint64_t notSent = 0;
};

// Takes one cycle's send result (the error, or none when the datagram went out) into the
// interruption under way, if any. Gives the line for standard error when there is news: the
// interruption begins or its reason changes ("Feed interrupted: REASON"), or a datagram goes
// out again ("Feed resumed: N datagrams not sent"). A destination that keeps failing the same
// way says so once, not every second.
std::optional<std::string> note_send_result(std::optional<Interruption>& current, const std::optional<std::string>& error);

// What the control page says while the feed is interrupted; empty while datagrams go out.
std::string interruption_notice(const std::optional<Interruption>& current);

}  // namespace tallyvane::feed
