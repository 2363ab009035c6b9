// Scenario lines read into steps: a table of good lines with what they do to the match, and a
// table of bad lines with what the reader says about them.
#include "feed/state_datagram.hpp"
#include "play/playback.hpp"
#include "play/scenario.hpp"

#include <gtest/gtest.h>

namespace tallyvane::play {
namespace {

// The match after the line's change, read from the start-up state.
GameState after(std::string_view line, GameState state = {}) {
    // read_step takes the line and a line number. An error comes back as the string alternative at
    // index 2, so anything that is neither a Step nor that string is reported as blank.
    auto step = read_step(line, 1);
    const auto* read = std::get_if<Step>(&step);
    if (read == nullptr) {
        // ADD_FAILURE is needed because the unchanged state that follows would pass any case that
        // expects no change, such as "stop\r".
        ADD_FAILURE() << line << ": " << (step.index() == 2 ? std::get<std::string>(step) : "blank");
        return state;
    }
    // A Step's action is itself a variant. Only Control changes the match; Cycles and Goals steps
    // are rejected here.
    const auto* control = std::get_if<Control>(&read->action);
    if (control == nullptr) {
        ADD_FAILURE() << line << " is not a change to the match";
        return state;
    }
    // state was taken by value, so the change lands on a copy and the case's before state is left
    // as it was.
    control->change(state);
    return state;
}

// Both sides are compared as datagram text, which spells out every member, so a mismatch shows
// which member differs.
TEST(ScenarioStep, ChangesTheMatchAsTheControlPageDoes) {
    struct Case {
        std::string_view line;
        std::function<void(GameState&)> expected;
        // The default is the start-up state: scoreHome 2, period 1, mainClock 1200, the rest zero
        // or false. That is why "goal home" expects 3 and "period up" expects 2.
        GameState before{};
    };
    // This state sits one step from the int32 ends: scoreHome is 2147483646 and period is
    // -2147483647. "goal home 5" must then stop at 2147483647 instead of overflowing, and "period
    // down" must land exactly on the minimum.
    const GameState maxed = [] {
        GameState s;
        s.scoreHome = 2147483646;
        s.period = -2147483647;
        return s;
    }();
    // Cases worth noting: a repeated name in set keeps the last value (period ends at 7); stopping
    // a stopped clock changes nothing; goal counts add to the score; "period down" goes below zero
    // and stays at the minimum once there; each penalty sets its timer to 120.
    const Case cases[] = {
        {"set mainClock=5 period=2", [](GameState& s) { s.mainClock = 5; s.period = 2; }},
        {"set mainClockIsRunning=true scoreAway=-2147483648 scoreHome=2147483647",
         [](GameState& s) { s.mainClockIsRunning = true; s.scoreAway = -2147483648; s.scoreHome = 2147483647; }},
        {"  set\tpenHome1=1 penHome2=2 penAway1=3 penAway2=4   # all four", [](GameState& s) {
             s.penHome1 = 1; s.penHome2 = 2; s.penAway1 = 3; s.penAway2 = 4; }},
        {"set period=1 period=7", [](GameState& s) { s.period = 7; }},
        {"start", [](GameState& s) { s.mainClockIsRunning = true; }},
        {"stop\r", [](GameState&) {}},
        {"goal home", [](GameState& s) { s.scoreHome = 3; }},
        {"goal away 1000", [](GameState& s) { s.scoreAway = 1000; }},
        {"goal home 5", [](GameState& s) { s.scoreHome = 2147483647; }, maxed},
        {"period up", [](GameState& s) { s.period = 2; }},
        {"period down", [](GameState& s) { s.period = 0; }},
        {"period down", [](GameState& s) { s.period = -2147483648; }, maxed},
        {"period down", [](GameState& s) { s.period = -2147483648; }, [] { GameState s; s.period = -2147483648; return s; }()},
        {"penalty home 1", [](GameState& s) { s.penHome1 = 120; }},
        {"penalty home 2", [](GameState& s) { s.penHome2 = 120; }},
        {"penalty away 1", [](GameState& s) { s.penAway1 = 120; }},
        {"penalty away 2", [](GameState& s) { s.penAway2 = 120; }},
    };
    // Each case's expected state is its before state with the case's change applied; the same
    // before state is then fed through the real reader.
    for (const Case& c : cases) {
        GameState expected = c.before;
        c.expected(expected);
        EXPECT_EQ(feed::state_datagram_text(after(c.line, c.before)), feed::state_datagram_text(expected)) << c.line;
    }
}

// std::get throws if the line does not read as a Cycles step, so a wrong kind fails the test by
// exception.
TEST(ScenarioStep, ReadsCyclesGoalsAndSendAsWritten) {
    const auto cycles = [](std::string_view line) {
        auto step = read_step(line, 1);
        return std::get<Cycles>(std::get<Step>(step).action);
    };
    // wait and silence read the same number but differ in kind: state for wait, nothing for
    // silence.
    EXPECT_EQ(cycles("wait 3").count, 3u);
    EXPECT_EQ(cycles("wait 3").kind, CycleKind::state);
    EXPECT_EQ(cycles("silence 1000000").kind, CycleKind::nothing);
    EXPECT_EQ(cycles("silence 1000000").count, 1000000u);
    // send keeps the rest of the line byte for byte: # and spaces included.
    EXPECT_EQ(cycles("send {\"a\": 1}  # not a comment ").text, "{\"a\": 1}  # not a comment ");
    // Only the single separator after send is dropped, so the second space stays in the text.
    EXPECT_EQ(cycles("send  two spaces").text, " two spaces");
    // A bare send gives empty text, not an error.
    EXPECT_EQ(cycles("send").text, "");
    // 65507 bytes is the largest text accepted; the error table shows that 65508 is refused.
    EXPECT_EQ(cycles("send " + std::string(65507, 'x')).text.size(), 65507u);
    // The separator may be a tab, and the bytes after it pass through unchanged.
    EXPECT_EQ(cycles("send\t\x01\xff").text, "\x01\xff");
    EXPECT_TRUE(std::get<Goals>(std::get<Step>(read_step("goals random", 1)).action).random);
    // Unlike send, goals allows a trailing # comment after its word.
    EXPECT_FALSE(std::get<Goals>(std::get<Step>(read_step("goals off # exact again", 1)).action).random);
    // Empty lines, whitespace-only lines, comment lines (indented or not) and a lone carriage
    // return all read as Blank.
    for (std::string_view blank : {"", "   ", "# a comment", "  \t# indented", "\r"})
        EXPECT_TRUE(std::holds_alternative<Blank>(read_step(blank, 1))) << blank;
}

TEST(ScenarioStep, SaysWhatIsWrongWithABadLine) {
    struct Case {
        std::string line;
        std::string_view error;
    };
    const Case cases[] = {
        {"wiat 3", R"(unknown step "wiat")"},
        {"Start", R"(unknown step "Start")"},
        // What a file holds reaches the terminal escaped: it cannot clear the screen or ring.
        {"\x1b[2J\a", R"(unknown step "\u001b[2J\u0007")"},
        {"set period=\x7f", R"(period wants a whole number from -2147483648 to 2147483647, not "\u007f")"},
        {"set mainclock=5", R"(unknown member "mainclock")"},
        {"set", "set wants NAME=VALUE ..."},
        {"set mainClock", R"(set wants NAME=VALUE, not "mainClock")"},
        {"set mainClock=", R"(mainClock wants a whole number from -2147483648 to 2147483647, not "")"},
        {"set period=2147483648", R"(period wants a whole number from -2147483648 to 2147483647, not "2147483648")"},
        {"set period=1.5", R"(period wants a whole number from -2147483648 to 2147483647, not "1.5")"},
        {"set scoreHome=+3", R"(scoreHome wants a whole number from -2147483648 to 2147483647, not "+3")"},
        {"set mainClockIsRunning=1", R"(mainClockIsRunning wants true or false, not "1")"},
        {"set period=3 mainClockIsRunning=yes", R"(mainClockIsRunning wants true or false, not "yes")"},
        {"start now", "start takes nothing after it"},
        {"stop 1", "stop takes nothing after it"},
        {"goal", "goal wants home or away and a number of goals from 1 to 1000000"},
        {"goal both", R"(goal wants home or away and a number of goals from 1 to 1000000, not "both")"},
        {"goal home 0", R"(goal wants home or away and a number of goals from 1 to 1000000, not "0")"},
        {"goal home 1000001", R"(goal wants home or away and a number of goals from 1 to 1000000, not "1000001")"},
        {"goal home 2 3", "goal wants home or away and a number of goals from 1 to 1000000"},
        {"period", "period wants up or down"},
        {"period 3", R"(period wants up or down, not "3")"},
        {"penalty home", R"(penalty wants home or away and 1 or 2, not "home")"},
        {"penalty home 3", R"(penalty wants home or away and 1 or 2, not "3")"},
        {"penalty guests 1", R"(penalty wants home or away and 1 or 2, not "guests")"},
        {"goals on", R"(goals wants random or off, not "on")"},
        {"wait", "wait wants a number of cycles from 1 to 1000000"},
        {"wait 0", R"(wait wants a number of cycles from 1 to 1000000, not "0")"},
        {"wait -1", R"(wait wants a number of cycles from 1 to 1000000, not "-1")"},
        {"wait 2s", R"(wait wants a number of cycles from 1 to 1000000, not "2s")"},
        {"silence 1000001", R"(silence wants a number of cycles from 1 to 1000000, not "1000001")"},
        {"send " + std::string(65508, 'x'), "send: 65508 bytes do not fit in one datagram (65507 at most)"},
    };
    for (const Case& c : cases) {
        const auto step = read_step(c.line, 1);
        // ASSERT stops the case before std::get, which would throw on a line that read without
        // error.
        ASSERT_EQ(step.index(), 2u) << c.line;
        EXPECT_EQ(std::get<std::string>(step), c.error) << c.line;
    }
}

TEST(Scenario, NamesTheFileAndLineOfTheFirstBadLine) {
    const auto read = read_scenario("# roll-over\nset period=2\n\nset mainclock=5\nwiat 3\n", "roll-over.play");
    ASSERT_EQ(read.index(), 1u);
    EXPECT_EQ(std::get<std::string>(read), R"(roll-over.play:4: unknown member "mainclock")");

    // CRLF endings are accepted, and so is a last line with no newline. The comment line gives no
    // step but still counts, so the steps are set, start and wait, and wait keeps its line number
    // 4.
    const auto good = read_scenario("set period=2\r\n# the clock\r\nstart\r\nwait 2", "x");
    ASSERT_EQ(good.index(), 0u);
    const auto& steps = std::get<Scenario>(good);
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[2].line, 4u);
}

}  // namespace
}  // namespace tallyvane::play
