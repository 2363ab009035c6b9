#include "feed/feed_loop.hpp"

#include "console.hpp"
#include "feed/match_tick.hpp"
#include "feed/state_datagram.hpp"

#include <chrono>
#include <thread>

namespace tallyvane::feed {

std::unique_ptr<FeedSocket> open_feed_socket() {
    auto feed = std::make_unique<FeedSocket>();
    feed->socket.open(boost::asio::ip::udp::v4());
    feed->socket.bind({boost::asio::ip::address_v4::any(), 0});
    return feed;
}

void feed_loop(std::string destination, std::unique_ptr<FeedSocket> socket, SharedGameState state) {
    const GoalDraws draws = random_goal_draws();
    std::int32_t nextGoalAt = draws.gap();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const auto match = state.lock();
        if (const auto error = send_state_datagram(*match, socket->socket, destination)) {
            console::err_line("Feed stopped: " + *error);
            return;
        }
        if (const auto goal = tick(*match, nextGoalAt, draws)) console::out_line(*goal);
    }
}

}  // namespace tallyvane::feed
