#include "feed/match_tick.hpp"
#include "scripted_draws.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

namespace tallyvane::feed {
namespace {

GameState running(std::int32_t clock) {
    GameState state;
    state.mainClock = clock;
    state.mainClockIsRunning = true;
    return state;
}

TEST(Tick, StoppedClockChangesNothing) {
    GameState state;
    state.mainClock = 500;
    state.penHome1 = 60;
    std::int32_t mark = 499;
    const GameState before = state;
    const auto script = std::make_shared<Script>();
    EXPECT_EQ(tick(state, mark, scripted(script)), std::nullopt);
    EXPECT_EQ(state, before);
    EXPECT_EQ(mark, 499);
}

TEST(Tick, CountsDownAndRollsOverIntoTheNextPeriodStillRunning) {
    const auto script = std::make_shared<Script>();
    GameState state = running(2);
    state.penHome1 = 120;
    state.penHome2 = 1;
    state.penAway2 = 57;
    std::int32_t mark = 0;

    tick(state, mark, scripted(script));
    EXPECT_EQ(state.mainClock, 1);
    EXPECT_EQ(state.period, 1);

    tick(state, mark, scripted(script));  // the tick that would show 0 rolls over instead
    EXPECT_EQ(state.mainClock, 1200);
    EXPECT_EQ(state.period, 2);
    EXPECT_TRUE(state.mainClockIsRunning);
    // Penalties run through the roll-over, stop at 0 and run independently of one another.
    EXPECT_EQ(state.penHome1, 118);
    EXPECT_EQ(state.penHome2, 0);
    EXPECT_EQ(state.penAway1, 0);
    EXPECT_EQ(state.penAway2, 55);
    EXPECT_EQ(state.scoreHome, 2);
    EXPECT_EQ(state.scoreAway, 0);
}

TEST(Tick, GoalLineAndNextMark) {
    struct Case {
        bool homeScores;
        std::int32_t clockBefore;
        std::int32_t gap;
        const char* line;
        std::int32_t nextMark;
    };
    const Case cases[] = {
        {true, 1101, 30, "Home team scored! New score: 3-0", 1070},
        {false, 1101, 179, "Away team scored! New score: 2-1", 921},
        {true, 101, 179, "Home team scored! New score: 3-0", 0},  // a negative mark becomes 0
        {false, 31, 30, "Away team scored! New score: 2-1", 0},
    };
    for (const Case& c : cases) {
        const auto script = std::make_shared<Script>(Script{{c.gap}, {c.homeScores}});
        GameState state = running(c.clockBefore);
        std::int32_t mark = c.clockBefore - 1;
        EXPECT_EQ(tick(state, mark, scripted(script)), c.line);
        EXPECT_EQ(mark, c.nextMark) << c.line;
    }
}

TEST(Tick, ScoresAtTheirLimitStayThere) {
    const auto script = std::make_shared<Script>(Script{{30, 30}, {true, false}});
    GameState state = running(1001);
    state.scoreHome = std::numeric_limits<std::int32_t>::max();
    state.scoreAway = std::numeric_limits<std::int32_t>::max();
    state.period = std::numeric_limits<std::int32_t>::max();
    std::int32_t mark = 1000;
    EXPECT_EQ(tick(state, mark, scripted(script)), "Home team scored! New score: 2147483647-2147483647");
    state.mainClock = 1;
    tick(state, mark, scripted(script));
    EXPECT_EQ(state.period, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(state.mainClock, 1200);
}

// Over whole periods: goals fall only at the marks of the first countdown, each mark lower than
// the one before, and once the marks reach 0 the match never scores again.
TEST(Tick, GoalsFallOnlyInTheFirstCountdown) {
    const auto script = std::make_shared<Script>(Script{{179, 150, 30, 120, 179, 179, 179, 179}, {true, false, true, true, false, false, true, true}});
    GameState state = running(1200);
    std::int32_t mark = 1200 - 179;
    std::vector<std::int32_t> goalClocks;
    for (int second = 0; second < 3 * 1200; ++second) {
        if (tick(state, mark, scripted(script))) goalClocks.push_back(state.mainClock);
        if (second == 1500) state.mainClockIsRunning = false;  // a pause misses no mark
        if (second == 1600) state.mainClockIsRunning = true;
    }
    EXPECT_EQ(goalClocks, (std::vector<std::int32_t>{1021, 842, 692, 662, 542, 363, 184, 5}));
    EXPECT_EQ(mark, 0);
    EXPECT_EQ(state.scoreHome, 7);
    EXPECT_EQ(state.scoreAway, 3);
    EXPECT_EQ(state.period, 3);  // 3500 running seconds: two roll-overs
}

// A mark the clock has already passed (a scenario set the clock below it) falls in no later
// period: no goal after the first roll-over, as in the tool's own match.
TEST(Tick, AMarkAboveTheClockIsNotReachedAfterTheRollOver) {
    const auto script = std::make_shared<Script>(Script{{}, {}});
    GameState state = running(40);
    std::int32_t mark = 150;
    for (int second = 0; second < 1230; ++second) EXPECT_FALSE(tick(state, mark, scripted(script))) << second;
    EXPECT_EQ(state.period, 2);
    EXPECT_EQ(mark, 0);
}

TEST(Tick, RandomDrawsStayInTheirRanges) {
    const GoalDraws draws = random_goal_draws();
    int heads = 0;
    for (int i = 0; i < 2000; ++i) {
        const auto gap = draws.gap();
        ASSERT_GE(gap, 30);
        ASSERT_LE(gap, 179);
        heads += draws.homeScores() ? 1 : 0;
    }
    EXPECT_GT(heads, 800);  // a fair coin; far outside chance otherwise
    EXPECT_LT(heads, 1200);
}

}  // namespace
}  // namespace tallyvane::feed
