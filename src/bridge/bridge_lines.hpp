#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tallyvane::bridge {

// What the status line reports.
struct BridgeCounts {
    std::uint64_t datagrams = 0;    // received since start
    std::uint64_t lost = 0;         // dropped by the system since start: the receive buffer was full
    std::uint64_t senders = 0;      // addresses datagrams were taken from since start
    std::uint64_t subscribers = 0;  // connected now, WebSocket and event stream together
    std::uint64_t dropped = 0;      // closed since start for falling 64 datagrams behind

    bool operator==(const BridgeCounts&) const = default;
};

// "Receiving datagrams on 127.0.0.1:25835, serving http://127.0.0.1:8081/", with the addresses
// actually bound.
std::string startup_line(std::string_view datagramAddress, std::string_view httpAddress);

// "12 datagrams received, 0 lost for lack of room, 1 senders, 3 subscribers connected, 0 dropped as too slow".
std::string status_line(const BridgeCounts& counts);

// Said once when accepting fails for want of a file descriptor.
std::string no_descriptors_line(std::uint64_t limit);

}  // namespace tallyvane::bridge
