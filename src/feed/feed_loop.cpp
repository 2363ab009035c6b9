#include "feed/feed_loop.hpp"

#include "feed/feed_cycle.hpp"
#include "feed/feed_interruption.hpp"
#include "feed/match_tick.hpp"
#include "net/datagram_socket.hpp"
#include "net/udp_address.hpp"

#include <boost/asio/error.hpp>

#include <chrono>
#include <optional>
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

// A destination no later look-up can mend: its text does not parse, or it names an IPv6
// address, which the IPv4 feed socket cannot reach. Anything else may pass (a link that comes
// back, a resolver that answers again) and only interrupts the feed.
std::optional<std::string> lasting_failure(const std::variant<udp::endpoint, net::LookupFailure>& target) {
    if (const auto* failure = std::get_if<net::LookupFailure>(&target)) {
        if (failure->lasting) return failure->reason;
    } else if (std::get<udp::endpoint>(target).address().is_v6()) {
        return boost::asio::error::make_error_code(boost::asio::error::address_family_not_supported).message();
    }
    return std::nullopt;
}

}  // namespace

void feed_loop(std::string destination, std::unique_ptr<FeedSocket> socket, SharedGameState state,
               ConsoleWriter& console) {
    raise_feed_priority();
    Simulation simulation = start_simulation(random_goal_draws());
    std::optional<Interruption> interruption;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // A slow resolver delays this datagram only, never a request waiting for the lock.
        const auto target = net::look_up_ipv4(destination, socket->resolver);
        if (const auto reason = lasting_failure(target)) {
            state.lock().feed_notice() = "Feed stopped: " + *reason;
            // Straight to standard error: it must not wait behind standard output's lines, and
            // this thread holds nothing that anyone waits for.
            write_line(STDERR_FILENO, "Feed stopped: " + *reason);
            (void)socket.release();  // the socket, like the state, lives until the process ends
            return;
        }
        CycleOutcome outcome;
        std::optional<std::string> news;
        {
            const auto match = state.lock();
            outcome = feed_cycle(*match, simulation, [&](std::string_view text) -> std::optional<std::string> {
                if (const auto* failure = std::get_if<net::LookupFailure>(&target)) return failure->reason;
                return net::send_datagram(socket->socket, std::get<udp::endpoint>(target), text);
            });
            news = note_send_result(interruption, outcome.error);
            if (news) match.feed_notice() = interruption_notice(interruption);
        }
        for (const std::string& line : outcome.lines) console.line(line);
        if (news) write_line(STDERR_FILENO, *news);
    }
}

}  // namespace tallyvane::feed
