#pragma once

#include "game_state.hpp"
#include "judge/pixels/member_cells.hpp"

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

namespace tallyvane::judge::pixels {

// One state the calibration plays; changedMember names the one member that differs from the
// step before (region steps only), so that the pixels that change with it are its region.
struct CalibrationStep {
    GameState state;
    std::string changedMember;  // "" for the first step and for the character steps
};

// The states a calibration plays, in order: first the region steps (from the base state, one
// member changed at a time to a value that differs from its base text in every character it
// can), then the character steps, in which every member shows values that together put every
// character each of its cells can show (blank included) into that cell.
struct CalibrationPlan {
    std::vector<CalibrationStep> regionSteps;
    std::vector<CalibrationStep> characterSteps;
    std::vector<std::size_t> cellCounts;  // per member, as many as the widest text has characters
};

// The most values a member's range may hold: every one is weighed when choosing what to show.
inline constexpr std::int64_t kMostRangeValues = 100000;

// The plan for members from base, whose members must lie in their ranges; or what is wrong
// with a member's range in one line.
std::variant<CalibrationPlan, std::string> calibration_plan(const std::vector<WatchedMember>& members,
                                                            const GameState& base = GameState{});

// The state with the member set to value (mainClockIsRunning: not 0).
GameState with_member(GameState state, std::string_view member, std::int64_t value);

}  // namespace tallyvane::judge::pixels
