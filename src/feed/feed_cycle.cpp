#include "feed/feed_cycle.hpp"

#include "feed/state_datagram.hpp"

namespace tallyvane::feed {

Simulation start_simulation(GoalDraws draws) {
    const std::int32_t first = draws.gap();
    return {std::move(draws), first};
}

std::string sent_line(std::string_view text) { return "Sent: " + std::string(text); }

CycleOutcome feed_cycle(GameState& state, Simulation& simulation, const SendDatagram& send) {
    CycleOutcome outcome;
    const std::string text = state_datagram_text(state);
    outcome.error = send(text);
    if (!outcome.error) outcome.lines.push_back(sent_line(text));
    if (auto goal = tick(state, simulation.nextGoalAt, simulation.draws)) outcome.lines.push_back(std::move(*goal));
    return outcome;
}

}  // namespace tallyvane::feed
