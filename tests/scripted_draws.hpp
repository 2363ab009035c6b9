#pragma once

// Goal draws that replay a script, for exact tests of the goal rule.

#include "feed/match_tick.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace tallyvane::feed {

// Draws that replay a script and fail the test when it runs out.
struct Script {
    std::vector<std::int32_t> gaps;
    std::vector<bool> coins;
    std::size_t gapsUsed = 0;
    std::size_t coinsUsed = 0;
};

inline GoalDraws scripted(const std::shared_ptr<Script>& script) {
    return GoalDraws{
        [script] {
            if (script->gapsUsed >= script->gaps.size()) {
                ADD_FAILURE() << "unexpected gap draw";
                return kGoalGapMin;
            }
            return script->gaps[script->gapsUsed++];
        },
        [script] {
            if (script->coinsUsed >= script->coins.size()) {
                ADD_FAILURE() << "unexpected coin toss";
                return true;
            }
            return static_cast<bool>(script->coins[script->coinsUsed++]);
        },
    };
}

}  // namespace tallyvane::feed
