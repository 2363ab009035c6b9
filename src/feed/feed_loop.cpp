#include "feed/feed_loop.hpp"

#include "console.hpp"
#include "feed/match_tick.hpp"
#include "feed/state_datagram.hpp"

#include <chrono>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace tallyvane::feed {

std::unique_ptr<FeedSocket> open_feed_socket() {
    auto feed = std::make_unique<FeedSocket>();
    feed->socket.open(boost::asio::ip::udp::v4());
    feed->socket.bind({boost::asio::ip::address_v4::any(), 0});
    return feed;
}

namespace {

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

void feed_loop(std::string destination, std::unique_ptr<FeedSocket> socket, SharedGameState state) {
    raise_feed_priority();
    const GoalDraws draws = random_goal_draws();
    std::int32_t nextGoalAt = draws.gap();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const auto match = state.lock();
        if (const auto error = send_state_datagram(*match, socket->socket, destination)) {
            console::err_line("Feed stopped: " + *error);
            (void)socket.release();  // the socket, like the state, lives until the process ends
            return;
        }
        if (const auto goal = tick(*match, nextGoalAt, draws)) console::out_line(*goal);
    }
}

}  // namespace tallyvane::feed
