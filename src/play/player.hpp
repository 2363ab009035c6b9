#pragma once

#include "companion/companion_console.hpp"
#include "companion/destination.hpp"
#include "play/catch_up.hpp"
#include "play/playback.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallyvane::play {

// "PROGRAM: held up for 3.2 s: 4 datagrams not sent"
std::string hold_up_line(std::string_view program, const HoldUp& heldUp);

// Sends each cycle's datagram to every destination when it is due on the absolute schedule,
// on the io_context's thread. Held up past a cycle, it sends none of what it missed: the next
// cycle goes at its own time. Once the playback ends it calls onEnd.
class Player {
public:
    using Clock = std::chrono::steady_clock;
    // A datagram that went out to one destination at least, and when.
    using SentHook = std::function<void(const std::string& datagram, Clock::time_point left)>;

    // Throws boost::system::system_error when the socket does not open.
    Player(boost::asio::io_context& io, std::string_view program, Playback& playback,
           std::vector<companion::Destination>& destinations, double speed, companion::Console& console,
           SentHook onSent, std::function<void()> onEnd);

    void start();
    // Stops before the next cycle; onEnd is not called.
    void stop() { timer_.cancel(); }

    // A hold-up is told once the cycle after it has gone, so that telling it holds up nothing;
    // or at the end.
    void tell_hold_up();

    // Sends a datagram now, outside the playback and without onSent (the judge's priming):
    // when it left, if it reached a destination.
    std::optional<Clock::time_point> send_now(const std::string& datagram);

    // Whether a datagram was due and none of them reached any destination.
    bool reached_nobody() const { return tried_ && !reachedAny_; }

private:
    void wait_for(std::optional<Cycle> cycle);
    void on_wake(Cycle cycle);
    void send(const std::string& datagram);

    boost::asio::io_context& io_;
    std::string program_;
    Playback& playback_;
    std::vector<companion::Destination>& destinations_;
    Schedule schedule_;
    companion::Console& console_;
    SentHook onSent_;
    std::function<void()> onEnd_;
    bool tried_ = false;
    bool reachedAny_ = false;
    boost::asio::ip::udp::socket socket_{io_};
    boost::asio::ip::udp::resolver resolver_{io_};
    boost::asio::steady_timer timer_{io_};
    std::optional<HoldUp> unreported_;
};

}  // namespace tallyvane::play
