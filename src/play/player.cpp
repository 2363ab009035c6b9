/*
 * Sends a playback's datagrams over UDP on a steady_timer. start fixes the schedule's start and
 * waits for the first cycle. On each wake the cycle goes to wake, which either gives it back to be
 * sent or reports a hold-up with the next cycle to wait for. This repeats until the playback runs
 * out and onEnd is called. Hold-ups are kept in unreported_ and written only after a later cycle
 * has gone.
 */
#include "play/player.hpp"

#include "net/datagram_socket.hpp"

#include <iomanip>
#include <sstream>
#include <utility>

namespace tallyvane::play {

std::string hold_up_line(std::string_view program, const HoldUp& heldUp) {
    std::ostringstream line;
    // Seconds to one decimal; "datagram" is singular only for exactly one.
    line << program << ": held up for " << std::fixed << std::setprecision(1)
         << std::chrono::duration<double>(heldUp.late).count() << " s: " << heldUp.datagramsNotSent
         << (heldUp.datagramsNotSent == 1 ? " datagram" : " datagrams") << " not sent";
    return line.str();
}

Player::Player(boost::asio::io_context& io, std::string_view program, Playback& playback,
               std::vector<companion::Destination>& destinations, double speed, companion::Console& console,
               SentHook onSent, std::function<void()> onEnd)
    : io_(io),
      program_(program),
      playback_(playback),
      destinations_(destinations),
      schedule_{{}, speed},
      console_(console),
      onSent_(std::move(onSent)),
      onEnd_(std::move(onEnd)) {
    net::open_ipv4_sender(socket_);
}

void Player::start() {
    schedule_.start = Clock::now();
    wait_for(playback_.next());
}

void Player::tell_hold_up() {
    // exchange clears unreported_ as it reads it, so each hold-up is written at most once.
    if (unreported_) console_.err.line(hold_up_line(program_, *std::exchange(unreported_, std::nullopt)));
}

void Player::wait_for(std::optional<Cycle> cycle) {
    if (!cycle) return onEnd_();
    timer_.expires_at(due_time(schedule_, *cycle));
    // The cycle is moved into the handler. A wait ended by cancel carries an error and is dropped.
    timer_.async_wait([this, cycle = std::move(*cycle)](boost::system::error_code ec) mutable {
        if (!ec) on_wake(std::move(cycle));
    });
}

void Player::on_wake(Cycle cycle) {
    auto woke = wake(playback_, std::move(cycle), schedule_, Clock::now());
    if (woke.heldUp) {
        tell_hold_up();  // one before it, with no cycle on time between
        unreported_ = *woke.heldUp;
        return wait_for(std::move(woke.next));
    }
    if (woke.next->datagram) send(*woke.next->datagram);
    tell_hold_up();
    wait_for(playback_.next());
}

void Player::send(const std::string& datagram) {
    if (const auto left = send_now(datagram)) onSent_(datagram, *left);
}

std::optional<Player::Clock::time_point> Player::send_now(const std::string& datagram) {
    // A datagram leaves as the first send starts: whatever it makes happen comes after.
    const auto left = Clock::now();
    bool sent = false;
    for (companion::Destination& destination : destinations_) {
        const auto outcome = companion::send_to(destination, program_, socket_, resolver_, datagram);
        // A datagram counts as sent if any destination took it; every destination is still tried
        // and each news line printed.
        sent = sent || outcome.sent;
        if (outcome.news) console_.err.line(*outcome.news);
    }
    tried_ = true;
    reachedAny_ = reachedAny_ || sent;
    return sent ? std::optional(left) : std::nullopt;
}

}  // namespace tallyvane::play
