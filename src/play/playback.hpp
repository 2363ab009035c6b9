#pragma once

#include "feed/feed_cycle.hpp"
#include "game_state.hpp"
#include "play/cycle.hpp"
#include "play/scenario.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>

namespace tallyvane::play {

// What a file gives to play.
using Playable = std::variant<Scenario, Recording>;

// True when the playable draws goals, so that its seed matters.
bool draws_goals(const Playable& playable);

// A scenario played cycle by cycle on the tool's own rules, from the tool's start-up state.
class ScenarioRun {
public:
    ScenarioRun(const Scenario& scenario, std::uint64_t seed);
    std::optional<Cycle> next();

private:
    const Scenario* scenario_;
    std::size_t step_ = 0;
    std::uint32_t cyclesDone_ = 0;  // of the step at step_
    std::int64_t cycles_ = 0;
    GameState state_;
    feed::GoalDraws draws_;
    feed::Simulation simulation_;
};

// A recording played datagram by datagram.
class RecordingRun {
public:
    explicit RecordingRun(const Recording& recording) : recording_(&recording) {}
    std::optional<Cycle> next();

private:
    const Recording* recording_;
    std::size_t index_ = 0;
};

// A whole playback: the playable once, or with loop again from the beginning one cycle after
// each end, for ever. Every pass plays the same, seed included. The playable must outlive it.
class Playback {
public:
    Playback(const Playable& playable, std::uint64_t seed, bool loop);
    std::optional<Cycle> next();  // at counts from the start of the first pass

private:
    std::variant<ScenarioRun, RecordingRun> fresh_run() const;

    const Playable& playable_;
    std::uint64_t seed_;
    bool loop_;
    std::variant<ScenarioRun, RecordingRun> run_;
    std::chrono::milliseconds offset_{0};
    std::optional<std::chrono::milliseconds> last_;  // of this pass
};

// When a cycle is due at speed: from the start every time, so rounding never adds up.
std::chrono::steady_clock::time_point due_time(std::chrono::steady_clock::time_point start,
                                               std::chrono::milliseconds at, double speed);

}  // namespace tallyvane::play
