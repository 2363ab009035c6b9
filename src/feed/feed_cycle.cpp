/*
 * Runs the feed's step for each second. It turns the locked state into text, passes it to the send
 * callback, adds a Sent line only on success, and then ticks the match either way. pass_seconds
 * repeats that step for missed seconds with a callback that always returns the held-up reason, so
 * each one counts as unsent.
 */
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

PassedSeconds pass_seconds(GameState& state, Simulation& simulation, std::optional<Interruption>& interruption,
                           std::uint64_t seconds, const std::string& reason) {
    PassedSeconds passed;
    for (std::uint64_t second = 0; second < seconds; ++second) {
        CycleOutcome outcome = feed_cycle(state, simulation, [&](std::string_view) { return reason; });
        for (std::string& line : outcome.lines) passed.lines.push_back(std::move(line));
        // Only the last news of the batch is kept.
        if (auto news = note_send_result(interruption, outcome.error)) passed.news = std::move(news);
    }
    return passed;
}

}  // namespace tallyvane::feed
