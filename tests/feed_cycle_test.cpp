#include "feed/feed_cycle.hpp"
#include "feed/feed_interruption.hpp"
#include "feed/state_datagram.hpp"
#include "scripted_draws.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallyvane::feed {
namespace {

// A display that records what the cycle sends, or refuses with the given error.
struct FakeSend {
    std::vector<std::string> sent;
    std::optional<std::string> error;

    SendDatagram function() {
        return [this](std::string_view text) -> std::optional<std::string> {
            if (error) return error;
            sent.emplace_back(text);
            return std::nullopt;
        };
    }
};

TEST(FeedCycle, SendsTheStateBeforeItsTickThenGivesTheSentAndGoalLines) {
    GameState state;
    state.mainClock = 1101;
    state.mainClockIsRunning = true;
    const std::string before = state_datagram_text(state);
    Simulation simulation{scripted(std::make_shared<Script>(Script{{30}, {true}})), 1100};
    FakeSend display;

    const CycleOutcome outcome = feed_cycle(state, simulation, display.function());
    EXPECT_EQ(display.sent, std::vector<std::string>{before});
    EXPECT_EQ(outcome.lines, (std::vector<std::string>{"Sent: " + before, "Home team scored! New score: 3-0"}));
    EXPECT_EQ(outcome.error, std::nullopt);
    EXPECT_EQ(state.mainClock, 1100);
    EXPECT_EQ(simulation.nextGoalAt, 1070);
}

// A display that is away does not stop the match: the clock, the penalties and the goals go on
// as the sent cycles would have moved them, only the Sent line is missing.
TEST(FeedCycle, AFailedSendStillAdvancesTheMatchWithoutItsSentLine) {
    GameState state;
    state.mainClock = 1101;
    state.penAway2 = 5;
    state.mainClockIsRunning = true;
    Simulation simulation{scripted(std::make_shared<Script>(Script{{30}, {false}})), 1100};
    FakeSend display{{}, "Network is unreachable"};

    const CycleOutcome outcome = feed_cycle(state, simulation, display.function());
    EXPECT_EQ(outcome.error, "Network is unreachable");
    EXPECT_EQ(outcome.lines, std::vector<std::string>{"Away team scored! New score: 2-1"});
    EXPECT_EQ(state.mainClock, 1100);
    EXPECT_EQ(state.penAway2, 4);
    EXPECT_EQ(simulation.nextGoalAt, 1070);
}

// The lines an interruption writes on standard error, and the control page's notice, cycle by
// cycle: once when it begins, again only when the reason changes, once when a datagram goes out.
TEST(FeedInterruption, SaysWhenItBeginsChangesAndEndsNotEverySecond) {
    struct Step {
        std::optional<std::string> error;  // this cycle's send result
        std::optional<std::string> line;   // what standard error gets
        std::string notice;                // what the control page says after it
    };
    const Step steps[] = {
        {std::nullopt, std::nullopt, ""},
        {"Network is unreachable", "Feed interrupted: Network is unreachable", "Feed interrupted: Network is unreachable"},
        {"Network is unreachable", std::nullopt, "Feed interrupted: Network is unreachable"},
        {"Network is unreachable", std::nullopt, "Feed interrupted: Network is unreachable"},
        {"Host not found (authoritative)", "Feed interrupted: Host not found (authoritative)",
         "Feed interrupted: Host not found (authoritative)"},
        {std::nullopt, "Feed resumed: 4 datagrams not sent", ""},
        {std::nullopt, std::nullopt, ""},
        {"Connection refused", "Feed interrupted: Connection refused", "Feed interrupted: Connection refused"},
        {std::nullopt, "Feed resumed: 1 datagrams not sent", ""},
    };
    std::optional<Interruption> current;
    int cycle = 0;
    for (const Step& step : steps) {
        ++cycle;
        EXPECT_EQ(note_send_result(current, step.error), step.line) << "cycle " << cycle;
        EXPECT_EQ(interruption_notice(current), step.notice) << "cycle " << cycle;
    }
}

// From start-up: the first goal falls when the first countdown reaches the drawn mark, and the
// datagrams show the clock and the score one cycle behind the ticks.
TEST(FeedCycle, FirstGoalFallsWhenTheClockReachesTheFirstDrawnMark) {
    GameState state;
    state.mainClockIsRunning = true;
    Simulation simulation = start_simulation(scripted(std::make_shared<Script>(Script{{100, 50}, {false}})));
    FakeSend display;

    int cycles = 0;
    CycleOutcome outcome;
    do {
        outcome = feed_cycle(state, simulation, display.function());
        ++cycles;
    } while (outcome.lines.size() == 1 && cycles < 1200);
    EXPECT_EQ(cycles, 1100);
    EXPECT_EQ(outcome.lines.back(), "Away team scored! New score: 2-1");
    EXPECT_EQ(display.sent.front(), state_datagram_text(GameState{.mainClockIsRunning = true}));
    EXPECT_NE(display.sent.back().find(R"("mainClock":101,)"), std::string::npos) << display.sent.back();
    EXPECT_NE(display.sent.back().find(R"("scoreAway":0,)"), std::string::npos) << display.sent.back();
    EXPECT_EQ(simulation.nextGoalAt, 50);
}

// A feed held up for 3.2 s past a datagram's time, with the clock running and a penalty on: the
// four seconds it could not send are ticked (a goal among them), counted once as one
// interruption, and the next datagram shows the match four seconds on.
TEST(FeedCycle, SecondsAFeedWasHeldUpAreTickedAndCountedNotSent) {
    GameState state;
    state.mainClock = 1102;
    state.penHome1 = 3;
    state.mainClockIsRunning = true;
    Simulation simulation{scripted(std::make_shared<Script>(Script{{30}, {true}})), 1100};
    std::optional<Interruption> interruption;

    const PassedSeconds passed = pass_seconds(state, simulation, interruption, 4, "held up for 3.2 s");
    EXPECT_EQ(passed.lines, std::vector<std::string>{"Home team scored! New score: 3-0"});
    EXPECT_EQ(passed.news, "Feed interrupted: held up for 3.2 s");
    EXPECT_EQ(state.mainClock, 1098);
    EXPECT_EQ(state.penHome1, 0);
    EXPECT_EQ(interruption_notice(interruption), "Feed interrupted: held up for 3.2 s");
    EXPECT_EQ(note_send_result(interruption, std::nullopt), "Feed resumed: 4 datagrams not sent");

    // Stopped, nothing moves however long the hold; an interruption under way keeps counting.
    state.mainClockIsRunning = false;
    ASSERT_EQ(note_send_result(interruption, "Network is unreachable"), "Feed interrupted: Network is unreachable");
    const PassedSeconds stopped = pass_seconds(state, simulation, interruption, 2, "held up for 1.5 s");
    EXPECT_EQ(stopped.lines, std::vector<std::string>{});
    EXPECT_EQ(stopped.news, "Feed interrupted: held up for 1.5 s");
    EXPECT_EQ(state.mainClock, 1098);
    EXPECT_EQ(note_send_result(interruption, std::nullopt), "Feed resumed: 3 datagrams not sent");
}

}  // namespace
}  // namespace tallyvane::feed
