/*
 * Turns a playable into a stream of timed cycles. A ScenarioRun applies control and goals steps to
 * its own GameState without using time, and yields one Cycle per wait, silence or send cycle,
 * kCycle apart. A RecordingRun yields recorded cycles as they are. Playback wraps either run,
 * shifts their times by an offset and, when looping, restarts with a fresh run.
 */
#include "play/playback.hpp"

#include "feed/match_tick.hpp"

#include <algorithm>

namespace tallyvane::play {

bool draws_goals(const Playable& playable) {
    const auto* scenario = std::get_if<Scenario>(&playable);
    // Recordings never draw goals. A scenario counts if any step says goals random, even one that
    // a later goals off undoes.
    return scenario && std::any_of(scenario->begin(), scenario->end(), [](const Step& step) {
               const auto* goals = std::get_if<Goals>(&step.action);
               return goals && goals->random;
           });
}

// Goals are off until a step turns them on: no goal mark is ever reached by the tick.
ScenarioRun::ScenarioRun(const Scenario& scenario, std::uint64_t seed)
    : scenario_(&scenario), draws_(feed::seeded_goal_draws(seed)), simulation_{draws_, 0} {}

std::optional<Cycle> ScenarioRun::next() {
    while (step_ < scenario_->size()) {
        const Step& step = (*scenario_)[step_];
        if (const auto* control = std::get_if<Control>(&step.action)) {
            control->change(state_);
            ++step_;
            continue;
        }
        if (const auto* goals = std::get_if<Goals>(&step.action)) {
            // As the tool's feed starts: a first mark drawn; off leaves none to reach.
            if (goals->random) simulation_ = feed::start_simulation(draws_);
            else simulation_.nextGoalAt = 0;
            ++step_;
            continue;
        }
        const auto& cycles = std::get<Cycles>(step.action);
        // The time comes from the count of cycles produced so far, not of steps: the first cycle
        // is at 0, the fourth at 3 × kCycle.
        Cycle cycle{kCycle * cycles_++, std::nullopt};
        if (cycles.kind == CycleKind::state) {
            feed::feed_cycle(state_, simulation_, [&](std::string_view text) -> std::optional<std::string> {
                cycle.datagram = std::string(text);
                return std::nullopt;
            });
        } else {
            if (cycles.kind == CycleKind::text) cycle.datagram = cycles.text;
            feed::tick(state_, simulation_.nextGoalAt, simulation_.draws);
        }
        // A Cycles step is revisited on each call until it has given count cycles; cyclesDone_
        // then resets for the next step.
        if (++cyclesDone_ == cycles.count) {
            cyclesDone_ = 0;
            ++step_;
        }
        return cycle;
    }
    return std::nullopt;
}

std::optional<Cycle> RecordingRun::next() {
    if (index_ >= recording_->size()) return std::nullopt;
    return (*recording_)[index_++];
}

Playback::Playback(const Playable& playable, std::uint64_t seed, bool loop)
    : playable_(playable), seed_(seed), loop_(loop), run_(fresh_run()) {}

std::variant<ScenarioRun, RecordingRun> Playback::fresh_run() const {
    if (const auto* scenario = std::get_if<Scenario>(&playable_)) return ScenarioRun(*scenario, seed_);
    return RecordingRun(std::get<Recording>(playable_));
}

std::optional<Cycle> Playback::next() {
    for (;;) {
        auto cycle = std::visit([](auto& run) { return run.next(); }, run_);
        if (cycle) {
            cycle->at += offset_;
            last_ = cycle->at;
            return cycle;
        }
        // A pass that plays nothing would loop for ever without a cycle to wait for.
        if (!loop_ || !last_) return std::nullopt;
        // Example: a pass whose last cycle was at 5000 ms starts the next at 5000 ms + kCycle,
        // leaving one cycle's gap between passes.
        offset_ = *last_ + kCycle;
        last_.reset();
        run_ = fresh_run();
    }
}

std::chrono::steady_clock::time_point due_time(std::chrono::steady_clock::time_point start,
                                               std::chrono::milliseconds at, double speed) {
    // At speed 2, a cycle at 3000 ms falls 1500 ms after start.
    const std::chrono::duration<double, std::milli> scaled(static_cast<double>(at.count()) / speed);
    return start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(scaled);
}

}  // namespace tallyvane::play
