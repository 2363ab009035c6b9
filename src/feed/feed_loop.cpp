#include "feed/feed_loop.hpp"

#include "feed/feed_cycle.hpp"
#include "feed/match_tick.hpp"

#include <chrono>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <variant>

namespace tallyvane::feed {
namespace {

using boost::asio::ip::udp;

// The datagrams' cadence matters more than anything else the process does, and the thread
// sleeps nearly all the time: where the system allows it, it runs ahead of the HTTP workers,
// so a flood of requests does not delay its wake-ups. Without the privilege it runs as is.
void raise_feed_priority() {
    sched_param realtime{};
    realtime.sched_priority = 1;
    if (::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &realtime) != 0)
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), -10);
}

}  // namespace

void feed_loop(std::string destination, std::unique_ptr<FeedSocket> socket, SharedGameState state,
               ConsoleWriter& console) {
    raise_feed_priority();
    Simulation simulation = start_simulation(random_goal_draws());
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // A slow resolver delays this datagram only, never a request waiting for the lock.
        const auto target = resolve_destination(destination, socket->resolver);
        CycleOutcome outcome;
        {
            const auto match = state.lock();
            if (const auto* error = std::get_if<std::string>(&target)) {
                outcome.error = *error;
            } else {
                const auto& endpoint = std::get<udp::endpoint>(target);
                outcome = feed_cycle(*match, simulation, [&](std::string_view text) {
                    return send_datagram(socket->socket, endpoint, text);
                });
            }
            if (outcome.error) match.feed_stop_reason() = *outcome.error;
        }
        for (const std::string& line : outcome.lines) console.line(line);
        if (outcome.error) {
            // Straight to standard error: it must not wait behind standard output's lines, and
            // this thread holds nothing that anyone waits for.
            write_line(STDERR_FILENO, "Feed stopped: " + *outcome.error);
            (void)socket.release();  // the socket, like the state, lives until the process ends
            return;
        }
    }
}

}  // namespace tallyvane::feed
