/*
 * Tests calibration_plan, which turns the watched members into two lists of game states and a cell
 * count per member. Region steps change one member at a time from a base state. Character steps
 * together make each cell show every character that the member's range can put there. shown_by
 * turns a value into (cell, symbol) pairs; the first test compares the union of these over a
 * member's whole range with their union over the character steps. The last test checks the error
 * lines for ranges the plan refuses.
 */
#include "judge/pixels/calibration_plan.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tallyvane::judge::pixels {
namespace {

using Shown = std::set<std::pair<std::size_t, std::string>>;

// Pairs each cell index with the symbol that cell shows for value; when cell_symbols gives
// nothing, the set stays empty.
Shown shown_by(const WatchedMember& member, std::int64_t value, std::size_t cells) {
    Shown pairs;
    const auto symbols = cell_symbols(member.format, member_text(member, value), cells);
    for (std::size_t i = 0; symbols && i < symbols->size(); ++i) pairs.emplace(i, (*symbols)[i]);
    return pairs;
}

TEST(CalibrationPlan, ShowsEveryCharacterEachCellCanShowInFewSteps) {
    const auto members = default_watched_members();
    const auto plan = std::get<CalibrationPlan>(calibration_plan(members));
    ASSERT_EQ(plan.cellCounts.size(), members.size());
    for (std::size_t m = 0; m < members.size(); ++m) {
        const WatchedMember& member = members[m];
        Shown wanted, played;
        // merge moves the new pairs into the set; pairs already present stay behind in the
        // temporary.
        for (std::int64_t v : range_values(member.range)) wanted.merge(shown_by(member, v, plan.cellCounts[m]));
        for (const CalibrationStep& step : plan.characterSteps)
            played.merge(shown_by(member, member_value(step.state, member.name), plan.cellCounts[m]));
        // Equality rather than inclusion: the steps must reach every pair the range can show, and
        // no pair it cannot.
        EXPECT_EQ(played, wanted) << member.name;
    }
    // mainClock's second cell alone shows ten digits: few more than that.
    EXPECT_LE(plan.characterSteps.size(), 12u);
    // The test relies on mainClock being first in default_watched_members, as the next line
    // checks.
    const std::size_t clock = 0;
    EXPECT_EQ(members[clock].name, "mainClock");
    // Five cells, one per character of a clock text such as "12:34", the colon counting as a cell.
    EXPECT_EQ(plan.cellCounts[clock], 5u);
}

TEST(CalibrationPlan, RegionStepsChangeOneMemberAtATimeInEveryCellItCan) {
    const auto members = default_watched_members();
    const auto plan = std::get<CalibrationPlan>(calibration_plan(members));
    // One more step than members: the base state first, then one step per member.
    ASSERT_EQ(plan.regionSteps.size(), members.size() + 1);
    EXPECT_EQ(plan.regionSteps.front().state, GameState{});
    for (std::size_t m = 0; m < members.size(); ++m) {
        const CalibrationStep& before = plan.regionSteps[m];
        const CalibrationStep& after = plan.regionSteps[m + 1];
        EXPECT_EQ(after.changedMember, members[m].name);
        for (const WatchedMember& other : members) {
            if (other.name == members[m].name) continue;
            // Every other member keeps its value across the step, so whatever changes on the
            // display belongs to members[m] alone.
            EXPECT_EQ(member_value(before.state, other.name), member_value(after.state, other.name)) << other.name;
        }
        // Dereferenced without a check: the test expects cell_symbols to succeed for the plan's
        // own values.
        const auto a = *cell_symbols(members[m].format, member_text(members[m], member_value(before.state, members[m].name)),
                                     plan.cellCounts[m]);
        const auto b = *cell_symbols(members[m].format, member_text(members[m], member_value(after.state, members[m].name)),
                                     plan.cellCounts[m]);
        for (std::size_t cell = 0; cell < a.size(); ++cell) {
            // A colon cell shows ':' whatever the value, so it cannot change and is not required
            // to.
            if (a[cell] == ":") continue;
            EXPECT_NE(a[cell], b[cell]) << members[m].name << " cell " << cell;
        }
    }
}

TEST(CalibrationPlan, RefusesRangesItCannotPlay) {
    auto members = default_watched_members();
    members[6].range = {5, 9};  // period, whose base is 1
    EXPECT_EQ(std::get<std::string>(calibration_plan(members)), "period: the base value 1 is outside the range 5 to 9");
    // The expected line shows kMostRangeValues is 100000, so the range 0 to 100000 holds 100001
    // values, one over the limit.
    members[6].range = {0, kMostRangeValues};
    EXPECT_EQ(std::get<std::string>(calibration_plan(members)),
              "period: the range 0 to 100000 is empty or holds more than 100000 values");
    // A single value: there is no second text to change to, so no region step can be built.
    members[6].range = {1, 1};
    EXPECT_EQ(std::get<std::string>(calibration_plan(members)), "period: every value of its range shows the same text");
}

}  // namespace
}  // namespace tallyvane::judge::pixels
