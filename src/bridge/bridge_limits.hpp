#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tallyvane::bridge {

// How the bridge serves: its deadlines and limits as the tool's HTTP server has them, and
// whether it holds requests to this machine's loopback names. Tests pass short deadlines.
struct BridgeLimits {
    using Duration = std::chrono::steady_clock::duration;

    Duration requestDeadline = std::chrono::seconds(10);  // a whole request, and a WebSocket handshake or close
    Duration idleDeadline = std::chrono::seconds(30);     // a kept-alive connection waiting for its next request
    Duration writeDeadline = std::chrono::seconds(10);    // an answer or an event, however slowly taken
    Duration pingAfter = std::chrono::seconds(15);        // a silent WebSocket gets a ping; closed after twice this
    Duration keepAliveComment = std::chrono::seconds(15);  // an idle event stream gets a comment line
    std::uint32_t headerLimit = 8 * 1024;
    std::uint64_t bodyLimit = 64 * 1024;
    std::size_t queueLimit = 64;  // datagrams a subscriber may fall behind before it is closed
    unsigned workers = 0;         // event loops, each on a thread of its own; 0: one per logical processor
    // Bound to loopback, only requests addressed to localhost, 127.0.0.1 or [::1] (and this
    // port) are served, so that no other web page can rebind a name to the bridge.
    bool loopbackHostsOnly = true;
};

}  // namespace tallyvane::bridge
