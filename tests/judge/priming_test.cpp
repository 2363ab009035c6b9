#include "judge/priming.hpp"

#include "feed/state_datagram.hpp"
#include "watch/datagram_reader.hpp"
#include "watch/feed_rules.hpp"

#include <gtest/gtest.h>

namespace tallyvane::judge {
namespace {

GameState running_state() {
    GameState state;
    state.mainClock = 754;
    state.mainClockIsRunning = true;
    state.period = 3;
    state.scoreHome = 9;
    state.scoreAway = 9;
    state.penHome1 = 95;
    state.penHome2 = 120;
    state.penAway1 = 1;
    state.penAway2 = 0;
    return state;
}

GameState lowest_state() {
    GameState state;
    state.mainClock = 1;
    state.period = 0;
    state.scoreAway = 0;
    return state;
}

// Every member's text differs between the first state and the priming, in every format a
// member may be given, and the priming is a state the tool could send.
TEST(PrimingState, EveryMembersTextDiffersAndTheStateIsInRange) {
    const std::optional<GameState> firsts[] = {std::nullopt, GameState{}, running_state(), lowest_state()};
    const char* formats[] = {"default", "number", "m:ss", "mm:ss", "blank0-m:ss", "bool:yes/no", "bool:/x"};
    for (const auto& first : firsts) {
        for (const char* text : formats) {
            std::vector<JudgedMember> members;
            for (const std::string_view name : kMembers)
                members.push_back({std::string(name), std::string_view(text) == "default"
                                                          ? default_format(name)
                                                          : std::get<Format>(read_format(text))});
            const GameState priming = priming_state(first, members);
            const GameState from = first.value_or(GameState{});
            for (const JudgedMember& member : members) {
                // The clock and the home score are never 0: a boolean shows them one way in every state.
                if ((member.name == "mainClock" || member.name == "scoreHome") &&
                    member.format.kind == Format::Kind::boolean)
                    continue;
                EXPECT_NE(formatted(member.format, member_value(priming, member.name)),
                          formatted(member.format, member_value(from, member.name)))
                    << member.name << " as " << text << " from " << feed::state_datagram_text(from);
            }
            EXPECT_TRUE(watch::range_problems(priming).empty()) << feed::state_datagram_text(priming);
            // Written as the feed writes a state: the page reads it as any other.
            EXPECT_EQ(watch::read_datagram(priming_datagram(first, members)).state, priming);
        }
    }
}

TEST(PrimingState, BlankPenaltiesRunAndRunningOnesClear) {
    const GameState priming = priming_state(running_state(), {});
    EXPECT_EQ(priming.penHome1, 0);
    EXPECT_EQ(priming.penAway1, 0);
    EXPECT_EQ(priming.penAway2, 95);
    EXPECT_FALSE(priming.mainClockIsRunning);
    // What the page shows already would show no change: another text, differing from the
    // first state's still. The flag has two texts: the page must be seen to change.
    const GameState besideThePage = priming_state(
        running_state(), {}, {{"penHome1", " "}, {"mainClock", "5:21"}, {"scoreHome", "8"}, {"mainClockIsRunning", "stopped"}});
    EXPECT_EQ(besideThePage.penHome1, 120) << "blank on the page, 1:35 in the first state";
    EXPECT_EQ(besideThePage.mainClock, 1);
    EXPECT_EQ(besideThePage.scoreHome, 2);
    EXPECT_TRUE(besideThePage.mainClockIsRunning);
    EXPECT_EQ(priming_state(std::nullopt, {}), priming_state(GameState{}, {})) << "no state: the tool's start-up state";
}

// Peeked from a playback of its own: the scenario's first state, past bytes that are not one.
TEST(FirstState, TheFirstDatagramThatIsAState) {
    GameState second;
    second.scoreHome = 5;
    const play::Playable recording = play::Recording{{std::chrono::milliseconds(0), "not a state"},
                                                     {std::chrono::milliseconds(500), std::nullopt},
                                                     {std::chrono::milliseconds(1000), feed::state_datagram_text(second)},
                                                     {std::chrono::milliseconds(2000), feed::state_datagram_text({})}};
    EXPECT_EQ(first_state(recording, 1), second);
    const play::Playable none = play::Recording{{std::chrono::milliseconds(0), "{}"}};
    EXPECT_EQ(first_state(none, 1), std::nullopt);
}

}  // namespace
}  // namespace tallyvane::judge
