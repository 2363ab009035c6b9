#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tallyvane::web {

// The HTTP server's deadlines and limits. The defaults are the program's; tests pass their own.
struct ServerOptions {
    using Duration = std::chrono::steady_clock::duration;

    Duration idleDeadline = std::chrono::seconds(30);     // a kept-alive connection waiting for its next request
    Duration requestDeadline = std::chrono::seconds(10);  // a whole request from its first byte, however slowly sent
    Duration writeDeadline = std::chrono::seconds(10);    // an answer, however slowly taken
    Duration lingerDeadline = std::chrono::seconds(2);    // draining what a client still sends after we close
    Duration sweepInterval = std::chrono::seconds(1);     // how often the deadlines are checked
    std::uint32_t headerLimit = 8 * 1024;
    std::uint64_t bodyLimit = 64 * 1024;
    std::size_t bufferLimit = 16 * 1024;  // above the header limit, so 431 still comes first
    unsigned workers = 0;                 // 0: one per logical processor
};

}  // namespace tallyvane::web
