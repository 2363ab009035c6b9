#pragma once

#include "feed/feed_interruption.hpp"
#include "feed/match_tick.hpp"
#include "game_state.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallyvane::feed {

// Sends one datagram's text; gives the error text when the send fails.
using SendDatagram = std::function<std::optional<std::string>(std::string_view text)>;

// What one cycle leaves for the console: its Sent line (when the datagram went out) and goal
// line, in order, and why the datagram was not sent.
struct CycleOutcome {
    std::vector<std::string> lines;
    std::optional<std::string> error;
};

// How the console shows a datagram that went out.
std::string sent_line(std::string_view text);

// What the feed keeps for itself between cycles: its draws and the next goal mark.
struct Simulation {
    GoalDraws draws;
    std::int32_t nextGoalAt;
};

// The feed's simulation as it starts: the first goal mark is a drawn gap taken as a main-clock
// value (30 to 179), so the first goal falls late in the clock's first countdown from 1200.
Simulation start_simulation(GoalDraws draws);

// One feed cycle on the locked state: send the state as it is, then advance it by one running
// second, sent or not: a display that is away for a while finds the match where a real match
// clock would be. The lines are written by the caller once the lock is released.
CycleOutcome feed_cycle(GameState& state, Simulation& simulation, const SendDatagram& send);

// What the seconds of a feed held up past their time leave for the console: the goal lines they
// scored, and the news of the interruption for standard error.
struct PassedSeconds {
    std::vector<std::string> lines;
    std::optional<std::string> news;
};

// Seconds whose datagrams could not go out in time (the feed was held up for `reason`): each is
// ticked as its cycle would have been and counted as not sent, so the match stays where a real
// clock would have it.
PassedSeconds pass_seconds(GameState& state, Simulation& simulation, std::optional<Interruption>& interruption,
                           std::uint64_t seconds, const std::string& reason);

}  // namespace tallyvane::feed
