/*
 * Exercises the watcher's judgement of the feed's state datagrams: whether one datagram parses and
 * keeps the exact format, whether its values are in range, whether consecutive states can follow
 * each other, and how a WatchSession times arrivals to tell late, early, lost, duplicated,
 * reordered and drifting datagrams apart. Most tests turn a default GameState changed by a lambda
 * into datagram text, hand it to observe() with an arrival time, and compare the code names of the
 * problems that observation returns. A session remembers earlier arrivals, so each case starts a
 * fresh one, and some verdicts, such as a lost gap, are settled later and read from summary(). The
 * rest covers the JSON report lines, the terminal Board's layout and the steady arrival clock.
 */
#include "feed/state_datagram.hpp"
#include "watch/arrival_clock.hpp"
#include "watch/datagram_reader.hpp"
#include "watch/feed_rules.hpp"
#include "feed/datagram_json.hpp"
#include "watch/watch_report.hpp"
#include "watch/watch_session.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace tallyvane::watch {
namespace {

using namespace std::chrono_literals;

// Text of a default GameState, 136 bytes long; the default holds mainClock 1200, period 1,
// scoreHome 2 and everything else zero or false, which are the pieces the edited() calls below
// search for.
const std::string kStart = feed::state_datagram_text(GameState{});

// Builds a datagram from a default state after the lambda changes it, so each case names only the
// members it cares about.
std::string with(const std::function<void(GameState&)>& change) {
    GameState state;
    change(state);
    return feed::state_datagram_text(state);
}

// The start-up text with one piece replaced.
std::string edited(const std::string& from, const std::string& to) {
    std::string text = kStart;
    // Only the first occurrence is replaced; if the piece is absent, find gives npos and replace
    // throws std::out_of_range, which fails the test instead of quietly keeping the start-up text.
    text.replace(text.find(from), from.size(), to);
    return text;
}

// Keeps the problems' order, so expectations check the sequence in which codes are reported as
// well as how many there are.
std::vector<std::string> codes(const std::vector<Problem>& problems) {
    std::vector<std::string> names;
    for (const Problem& problem : problems) names.emplace_back(code_name(problem.code));
    return names;
}

using Codes = std::vector<std::string>;

// A fresh session judges each datagram alone at time 0, so no interval or transition check applies
// and only not-json, format and range can appear. hasState tells whether values were still read: a
// format slip such as extra whitespace, a trailing newline or reordered keys keeps the state,
// while a missing, doubled or wrongly typed member loses it.
TEST(WatchOneDatagram, EachWrongOneGivesItsCodeTheRightOnesNone) {
    struct Case {
        const char* name;
        std::string bytes;
        Codes expected;
        bool hasState;
    };
    // These cases fix the ranges the tests expect: mainClock 1..1200, penalties 0..120, scoreHome
    // at least 2 and scoreAway at least 0, while period and the scores' upper end take any 32-bit
    // value.
    const Case cases[] = {
        {"start-up", kStart, {}, true},
        {"running with penalties", with([](GameState& s) { s.mainClockIsRunning = true; s.mainClock = 1; s.penHome2 = 120; }), {}, true},
        {"extremes the tool can write", with([](GameState& s) { s.period = INT32_MIN; s.scoreHome = s.scoreAway = INT32_MAX; }), {}, true},
        {"empty", "", {"not-json"}, false},
        {"not JSON", "hello", {"not-json"}, false},
        {"cut short", kStart.substr(0, 60), {"not-json"}, false},
        {"an array", "[1,2]", {"not-json"}, false},
        {"two objects", kStart + kStart, {"not-json"}, false},
        {"a NUL byte", edited("0,", std::string("0\0,", 3)), {"not-json"}, false},
        {"invalid UTF-8", edited("{", "{\"\xff\":1,"), {"not-json"}, false},
        {"line end", kStart + "\n", {"format"}, true},
        {"space after a colon", edited(":1200", ": 1200"), {"format"}, true},
        {"byte-order mark", "\xEF\xBB\xBF" + kStart, {"format"}, true},
        {"keys out of order",
         R"({"mainClock":1200,"mainClockIsRunning":false,"penAway1":0,"penAway2":0,"penHome1":0,"penHome2":0,"period":1,"scoreHome":2,"scoreAway":0})",
         {"format"}, true},
        {"missing member", edited(R"("penHome2":0,)", ""), {"format"}, false},
        {"no members", "{}", {"format"}, false},
        {"extra member", edited("{", R"({"aSeq":7,)"), {"format"}, true},
        {"extra nested member", edited("{", R"({"a":{"b":[1,{"c":2}]},)"), {"format"}, true},
        {"member twice", edited("{", R"({"mainClock":1200,)"), {"format", "format"}, false},  // twice, and out of order
        {"clock as a string", edited(":1200", ":\"1200\""), {"format"}, false},
        {"clock with a fraction", edited(":1200", ":1200.0"), {"format"}, false},
        {"clock with an exponent", edited(":1200", ":1.2e3"), {"format"}, false},
        {"flag as a number", edited("false", "0"), {"format"}, false},
        {"flag as a string", edited("false", "\"false\""), {"format"}, false},
        {"period beyond 32 bits", edited(R"("period":1)", R"("period":2147483648)"), {"format"}, false},
        {"minus zero", edited(R"("penHome1":0)", R"("penHome1":-0)"), {"format"}, true},
        {"escaped key", edited("\"mainClock\"", R"("main\u0043lock")"), {"format"}, true},
        {"clock at 0", edited(":1200", ":0"), {"range"}, true},
        {"clock above a period", edited(":1200", ":1201"), {"range"}, true},
        {"penalty above 120", edited(R"("penAway2":0)", R"("penAway2":121)"), {"range"}, true},
        {"negative penalty", edited(R"("penHome1":0)", R"("penHome1":-1)"), {"range"}, true},
        {"home below its start", edited(R"("scoreHome":2)", R"("scoreHome":1)"), {"range"}, true},
        {"negative away score", edited(R"("scoreAway":0)", R"("scoreAway":-1)"), {"range"}, true},
        {"whitespace and a bad clock", edited(":1200", ": 0"), {"format", "range"}, true},
    };
    for (const Case& c : cases) {
        // A new session per case keeps earlier datagrams from turning into intervals or
        // transitions.
        WatchSession session(Timing{});
        const Observation seen = session.observe(0ms, c.bytes);
        EXPECT_EQ(codes(seen.problems), c.expected) << c.name;
        EXPECT_EQ(seen.state.has_value(), c.hasState) << c.name;
        // bytes is the raw length received, counted even when nothing could be read, NUL and
        // byte-order mark included.
        EXPECT_EQ(seen.bytes, c.bytes.size()) << c.name;
    }
}

// read_datagram parses without any session: a negative period comes back as read, because range is
// judged separately by range_problems.
TEST(WatchOneDatagram, ReadsTheValuesAndNamesWhatIsWrong) {
    const auto reading = read_datagram(with([](GameState& s) { s.period = -3; s.penAway1 = 7; s.mainClockIsRunning = true; }));
    ASSERT_TRUE(reading.state);
    EXPECT_EQ(reading.state->period, -3);
    EXPECT_EQ(reading.state->penAway1, 7);
    EXPECT_TRUE(reading.state->mainClockIsRunning);

    const auto missing = read_datagram(edited(R"("penHome2":0,)", ""));
    ASSERT_EQ(missing.problems.size(), 1u);
    // The text names the missing member, quoted as JSON.
    EXPECT_EQ(missing.problems[0].text, R"(missing member "penHome2")");
    // A key that would move a terminal's cursor prints escaped.
    const auto extra = read_datagram(edited("{", R"({"\u001b[2J":1,)"));
    ASSERT_EQ(extra.problems.size(), 1u);
    // Only one problem: the unknown key is reported once and the rest of the datagram still
    // conforms.
    EXPECT_EQ(extra.problems[0].text, R"(member not in the datagram: "\u001b[2J")");
    // range_problems works on a state already read; its text gives the value and the allowed
    // range, 1201 against 1..1200.
    EXPECT_EQ(range_problems(*read_datagram(edited(":1200", ":1201")).state)[0].text,
              "mainClock 1201 is outside its range (1..1200)");
}

// A running clock at the given value on an otherwise default state; later lambdas call it and then
// change more.
std::function<void(GameState&)> running(std::int32_t clock) {
    return [clock](GameState& s) { s.mainClockIsRunning = true; s.mainClock = clock; };
}

// One pair of consecutive states; an empty before or after means the default state.
struct Step {
    const char* name;
    std::function<void(GameState&)> before;
    std::function<void(GameState&)> after;
    Codes expected;
};

// Every change one feed cycle plus any control requests can make passes; the others do not.
TEST(WatchTransitions, OnlyImpossibleChangesAreFlagged) {
    // The cases spell out the one-cycle rules the tests expect: a running clock falls by exactly
    // one, or from 1 to 1200 across a roll-over, and a clock stopped this cycle may show one last
    // tick, while a stopped clock stays put. Penalties count down by one while running, hold while
    // stopped, or jump to 120 when set. Scores only rise, by any amount, and period may change
    // freely. Each broken rule is its own problem, so two faults give two codes.
    const Step steps[] = {
        {"stopped, nothing moves", {}, {}, {}},
        {"running counts down", running(1000), running(999), {}},
        {"roll-over", running(1), [](GameState& s) { s.mainClockIsRunning = true; s.period = 2; }, {}},
        {"roll-over with the period lowered by hand", running(1), running(1200), {}},
        {"started: the clock has not moved yet", {}, running(1200), {}},
        {"stopped after one more tick", running(1000), [](GameState& s) { s.mainClock = 999; }, {}},
        {"period changed by hand", {}, [](GameState& s) { s.period = -4; }, {}},
        {"several goals at once", {}, [](GameState& s) { s.scoreHome = 9; s.scoreAway = 3; }, {}},
        {"penalty set", running(1000), [](GameState& s) { running(999)(s); s.penAway1 = 120; }, {}},
        {"penalty set again while it runs", [](GameState& s) { running(1000)(s); s.penHome1 = 120; },
         [](GameState& s) { running(999)(s); s.penHome1 = 120; }, {}},
        {"penalty counts down", [](GameState& s) { running(1000)(s); s.penHome2 = 1; }, running(999), {}},
        {"penalty holds while stopped", [](GameState& s) { s.penHome2 = 50; }, [](GameState& s) { s.penHome2 = 50; }, {}},
        {"clock moves while stopped", {}, [](GameState& s) { s.mainClock = 1199; }, {"transition"}},
        {"running clock skips a second", running(1000), running(998), {"transition"}},
        {"running clock stands still", running(1000), running(1000), {"transition"}},
        {"stopped without the last tick", running(1000), [](GameState& s) { s.mainClock = 1000; }, {"transition"}},
        {"penalty stands still while running", [](GameState& s) { running(1000)(s); s.penAway2 = 50; },
         [](GameState& s) { running(999)(s); s.penAway2 = 50; }, {"transition"}},
        {"penalty set to another value", {}, [](GameState& s) { s.penAway2 = 60; }, {"transition"}},
        {"score goes down", [](GameState& s) { s.scoreAway = 3; }, [](GameState& s) { s.scoreAway = 2; }, {"transition"}},
        {"two faults at once", [](GameState& s) { s.scoreHome = 5; }, [](GameState& s) { s.scoreHome = 4; s.mainClock = 7; },
         {"transition", "transition"}},
    };
    for (const Step& step : steps) {
        GameState before;
        GameState after;
        // Calling an empty std::function throws std::bad_function_call, hence the checks before
        // each call.
        if (step.before) step.before(before);
        if (step.after) step.after(after);
        EXPECT_EQ(codes(transition_problems(before, after)), step.expected) << step.name;
    }
}

// A gap explained by lost datagrams is one `lost` problem; any other gap is judged as before.
TEST(WatchLostDatagrams, OnlyAGapTheFeedsRulesExplainIsLost) {
    // A pair of states arriving interval apart; timing defaults to Timing{}, whose 1000 ms
    // interval and 50 ms tolerance the lost texts quote, and only the faster-feed case overrides
    // it.
    struct Gap {
        const char* name;
        std::function<void(GameState&)> before;
        std::function<void(GameState&)> after;
        std::chrono::milliseconds interval;
        Codes expected;
        Timing timing = {};
    };
    // A pointer to member lets one helper set whichever of the four penalties a case names, on top
    // of a running clock.
    const auto with_pen = [](std::int32_t clock, std::int32_t GameState::*pen, std::int32_t value) {
        return [=](GameState& s) { running(clock)(s); s.*pen = value; };
    };
    // A gap counts as lost only if its length is a whole number of intervals within the tolerance
    // and the states allow that many cycles. Worked: 3050 and 2950 ms are three intervals of 1000
    // within 50, so a clock going from 1000 to 997 lost two; 2051 ms is neither two nor three
    // intervals, so a move of two is a transition and the interval is late. A penalty of 118 after
    // three cycles was set to 120 in the first lost one and ran twice; 117 fits no cycle.
    const Gap gaps[] = {
        {"one lost, running", running(1000), running(998), 2000ms, {"lost"}},
        {"two lost, at the edge of the tolerance", running(1000), running(997), 3050ms, {"lost"}},
        {"two lost, early within the tolerance", running(1000), running(997), 2950ms, {"lost"}},
        {"across a roll-over, period changed by hand too", [](GameState& s) { running(2)(s); s.period = 1; },
         [](GameState& s) { running(1199)(s); s.period = 7; }, 3000ms, {"lost"}},
        {"a penalty runs out and stays at 0", with_pen(1000, &GameState::penHome1, 1),
         with_pen(997, &GameState::penHome1, 0), 3000ms, {"lost"}},
        {"a penalty set in the last cycle", running(1000), with_pen(997, &GameState::penAway1, 120), 3000ms, {"lost"}},
        {"a penalty set in the first lost cycle, ran twice since", running(1000),
         with_pen(997, &GameState::penAway2, 118), 3000ms, {"lost"}},
        {"goals in the gap", running(1000), [](GameState& s) { running(998)(s); s.scoreHome = 5; s.scoreAway = 1; },
         2000ms, {"lost"}},
        {"stopped in the last cycle", running(1000), [](GameState& s) { s.mainClock = 998; }, 2000ms, {"lost"}},
        {"stopped, nothing moved", {}, {}, 4000ms, {"lost"}},
        {"stopped, a penalty set", {}, [](GameState& s) { s.penHome2 = 120; }, 2000ms, {"lost"}},
        {"a faster feed", running(1000), running(998), 205ms, {"lost"}, {100ms, 10ms}},
        // Judged as before:
        {"one second", running(1000), running(999), 1000ms, {}},
        {"clock moved once in two intervals", running(1000), running(999), 2000ms, {"late"}},
        {"clock moved twice in one", running(1000), running(998), 1000ms, {"transition"}},
        {"clock moved three times in two intervals", running(1000), running(997), 2000ms, {"transition", "late"}},
        {"between two and three intervals", running(1000), running(998), 2500ms, {"transition", "late"}},
        {"just outside the tolerance", running(1000), running(998), 2051ms, {"transition", "late"}},
        {"a penalty that cannot have been set", running(1000), with_pen(997, &GameState::penAway2, 117), 3000ms,
         {"transition", "transition", "late"}},
        {"a penalty set while stopped runs", {}, [](GameState& s) { s.penHome2 = 119; }, 2000ms, {"transition", "late"}},
        {"stopped clock moved", {}, [](GameState& s) { s.mainClock = 1198; }, 2000ms, {"transition", "late"}},
        {"a score fell", [](GameState& s) { running(1000)(s); s.scoreAway = 2; }, running(998), 2000ms,
         {"transition", "transition", "late"}},
        {"started in the gap and ran once", {}, running(1199), 2000ms, {"transition", "late"}},
    };
    for (const Gap& gap : gaps) {
        GameState before;
        GameState after;
        if (gap.before) gap.before(before);
        if (gap.after) gap.after(after);
        WatchSession session(gap.timing);
        session.observe(1000ms, feed::state_datagram_text(before));
        // The first datagram gives the session its slot; the second arrives after the gap.
        const Observation seen = session.observe(1000ms + gap.interval, feed::state_datagram_text(after));
        // A gap is judged lost once nothing more can fill it: here, at the end.
        const bool lost = gap.expected == Codes{"lost"};
        // A lost gap is not reported on the datagram that ends it, so that observation is clean,
        // and only the summary, which closes the still open gap, counts one lost.
        EXPECT_EQ(codes(seen.problems), lost ? Codes{} : gap.expected) << gap.name;
        EXPECT_EQ(session.summary().byCode[static_cast<std::size_t>(Code::Lost)], lost ? 1u : 0u) << gap.name;
    }
}

// Lost datagrams are reported on the datagram after the one that closes the gap, once it lands in
// its slot. Worked: clock 1000 at 0 ms and 998 at 2010 ms is two cycles, one lost; 995 at 4990 ms
// is three cycles over 2980 ms, two lost, told by the broken datagram at 5990 ms. The summary
// counts one lost problem per gap, not per datagram.
TEST(WatchLostDatagrams, SaysHowManyOnTheNextDatagramInItsSlotAndCountsThem) {
    WatchSession session(Timing{});
    session.observe(0ms, with(running(1000)));
    EXPECT_TRUE(session.observe(2010ms, with(running(998))).problems.empty());
    // Arriving 2980 ms after the last one, this datagram closes a second gap while carrying the
    // report of the first.
    const Observation two = session.observe(4990ms, with(running(995)));
    ASSERT_EQ(two.problems.size(), 1u);
    EXPECT_EQ(two.problems[0].text, "1 datagram lost before #2: interval 2010 ms, 2 times 1000 ms within 50 ms");
    const Observation three = session.observe(5990ms, "broken");
    ASSERT_EQ(codes(three.problems), (Codes{"lost", "not-json"}));
    EXPECT_EQ(three.problems[0].text, "2 datagrams lost before #3: interval 2980 ms, 3 times 1000 ms within 50 ms");
    // Measured from a broken datagram, the gap is checked against the state before it: three cycles.
    EXPECT_TRUE(session.observe(7990ms, with(running(992))).problems.empty());
    const Summary summary = session.summary();
    EXPECT_EQ(summary.byCode[static_cast<std::size_t>(Code::Lost)], 3u);  // the last gap, open, at the end
    // Three lost problems, one per gap, plus the not-json of the broken datagram.
    EXPECT_EQ(summary.problems, 4u);
}

// What the network does to datagrams, each told by its own code and none taken for the feed's fault.
TEST(WatchSession, TellsCopiesReorderingAndBrokenDatagramsFromTheFeedsFaults) {
    // dropped is how many datagrams the watcher's own socket reports dropped before this one,
    // passed as observe's third argument; the cases expect no lost report for a gap that includes
    // such drops.
    struct Arrival {
        std::chrono::milliseconds at;
        std::string text;
        Codes expected;
        std::uint64_t dropped = 0;
    };
    struct Case {
        const char* name;
        std::vector<Arrival> arrivals;
        Codes summary;  // the codes counted at the end, in order
        // Passed to the session so that a feed starting again from its first state is not taken
        // for a transition.
        bool loop = false;
    };
    const auto at = [](std::int32_t clock) { return with(running(clock)); };
    const auto stopped = with([](GameState& s) { s.mainClock = 600; });
    // Repeated bytes are a duplicate whenever they come, 1 ms later or three datagrams back, and
    // take no slot; a state that belongs before the latest one is reordered and accounts for its
    // cycle, so 899 at 2001 ms closes the gap from 900 to 898 without a lost report. After a
    // flagged transition the next datagram passes whether it follows the flagged state, as 799
    // after 800, or the one before it, as 898 two cycles after 900.
    const Case cases[] = {
        {"a copy right after", {{0ms, at(900), {}}, {1ms, at(900), {"duplicate"}}, {1000ms, at(899), {}}}, {"duplicate"}},
        {"a copy of a broken one is only a copy", {{0ms, at(900), {}}, {1000ms, "{", {"not-json"}}, {1001ms, "{", {"duplicate"}},
                                                  {2000ms, at(898), {}}}, {"not-json", "duplicate"}},
        {"a copy of a stopped clock's datagram, and the next in its slot",
         {{0ms, stopped, {}}, {1ms, stopped, {"duplicate"}}, {1000ms, stopped, {}}, {1990ms, stopped, {}}},
         {"duplicate"}},
        {"a copy of one three back", {{0ms, at(900), {}}, {1000ms, at(899), {}}, {2000ms, at(898), {}},
                                      {2005ms, at(900), {"duplicate"}}, {3000ms, at(897), {}}}, {"duplicate"}},
        {"one held back, sent right after the next",
         {{0ms, at(900), {}}, {2000ms, at(898), {}}, {2001ms, at(899), {"reordered"}}, {3000ms, at(897), {}}},
         {"reordered"}},
        {"two held back", {{0ms, at(900), {}}, {3000ms, at(897), {}}, {3001ms, at(899), {"reordered"}},
                           {3002ms, at(898), {"reordered"}}, {4000ms, at(896), {}}}, {"reordered", "reordered"}},
        {"one held back, its copy too",
         {{0ms, at(900), {}}, {2000ms, at(898), {}}, {2001ms, at(899), {"reordered"}}, {2001ms, at(899), {"duplicate"}},
          {3000ms, at(897), {}}},
         {"duplicate", "reordered"}},
        {"one of two in a gap came reordered", {{0ms, at(900), {}}, {3000ms, at(897), {}}, {3001ms, at(899), {"reordered"}},
                                               {4000ms, at(896), {"lost"}}}, {"lost", "reordered"}},
        {"across a period's end", {{0ms, with([](GameState& s) { running(1)(s); s.period = 1; }), {}},
                                   {2000ms, with([](GameState& s) { running(1199)(s); s.period = 2; }), {}},
                                   {2001ms, with([](GameState& s) { running(1200)(s); s.period = 2; }), {"reordered"}}},
         {"reordered"}},
        {"a clock that goes up in its slot is the feed's", {{0ms, at(900), {}}, {1000ms, at(905), {"transition"}}},
         {"transition"}},
        {"the next after a broken one", {{0ms, at(900), {}}, {1000ms, "{\"mainClock\":8", {"not-json"}}, {2000ms, at(898), {}}},
         {"not-json"}},
        {"the next after a value the network changed",
         {{0ms, at(900), {}}, {1000ms, at(809), {"transition"}}, {2000ms, at(898), {}}, {3000ms, at(897), {}}},
         {"transition"}},
        {"a jump the feed made is reported once", {{0ms, at(900), {}}, {1000ms, at(800), {"transition"}},
                                                   {2000ms, at(799), {}}, {3000ms, at(798), {}}}, {"transition"}},
        {"a gap after a broken one", {{0ms, at(900), {}}, {1000ms, "x", {"not-json"}}, {3000ms, at(897), {}}},
         {"not-json", "lost"}},
        {"a gap the watcher's socket made", {{0ms, at(900), {}}, {3000ms, at(897), {}, 2}, {4000ms, at(896), {}}}, {}},
        {"the socket dropped one of two: the gap is the watcher's",
         {{0ms, at(900), {}}, {3000ms, at(897), {}, 1}, {4000ms, at(896), {}}}, {}},
        {"after drops, the states between unseen", {{0ms, at(900), {}}, {1000ms, at(700), {}, 3}, {2000ms, at(699), {}}}, {}},
        {"a looped feed starts again", {{0ms, at(900), {}}, {1000ms, at(899), {}}, {2000ms, at(900), {}},
                                        {3000ms, at(899), {}}}, {}, true},
        {"unlooped, the start again is a transition", {{0ms, at(900), {}}, {1000ms, at(899), {}},
                                                       {2000ms, at(900), {"transition"}}}, {"transition"}},
        {"a looped feed that lost the start's first datagram", {{0ms, at(900), {}}, {1000ms, at(899), {}},
                                                                {2000ms, at(900), {}}, {4000ms, at(898), {}}},
         {"lost"}, true},
    };
    for (const Case& c : cases) {
        WatchSession session(Timing{}, c.loop);
        for (const Arrival& arrival : c.arrivals) {
            const Observation seen = session.observe(arrival.at, arrival.text, arrival.dropped);
            EXPECT_EQ(codes(seen.problems), arrival.expected) << c.name << " at " << arrival.at.count();
        }
        const Summary summary = session.summary();
        Codes counted;
        // Expands byCode in kCodes order, so each case lists its summary codes in that order
        // rather than by arrival: duplicate before reordered.
        for (const Code code : kCodes) {
            for (std::uint64_t i = 0; i < summary.byCode[static_cast<std::size_t>(code)]; ++i)
                counted.emplace_back(code_name(code));
        }
        EXPECT_EQ(counted, c.summary) << c.name;
    }
}

// A copy or a reordered datagram takes no cycle: the statistics and the schedule leave it out.
TEST(WatchSession, CopiesAndReorderedDatagramsTakeNoCycle) {
    // Thirty cycles a second apart: each datagram is copied 2 ms later, and cycles 5, 15 and 25
    // come only after the next one. That gives 27 duplicates, 3 reordered and 30 problems, with no
    // lost since the reordered states account for their cycles. Intervals stay 1000 ms except 2000
    // ms over each held-back slot, so neither copies nor reordered arrivals add an interval, and
    // drift stays 0.
    WatchSession session(Timing{});
    for (int i = 0; i < 30; ++i) {
        const auto at = std::chrono::milliseconds(i * 1000);
        if (i % 10 == 5) continue;  // held back: comes right after the next
        session.observe(at, with(running(1000 - i)));
        // The held-back cycle's state, whose clock is one higher than cycle i's, arrives 1 ms
        // after it.
        if (i % 10 == 6) session.observe(at + 1ms, with(running(1000 - i + 1)));
        // Every delivered cycle is copied 2 ms later, after the reordered one when there is one.
        session.observe(at + 2ms, with(running(1000 - i)));
    }
    const Summary summary = session.summary();
    EXPECT_EQ(summary.byCode[static_cast<std::size_t>(Code::Reordered)], 3u);
    EXPECT_EQ(summary.byCode[static_cast<std::size_t>(Code::Duplicate)], 27u);
    EXPECT_EQ(summary.problems, 30u);
    ASSERT_TRUE(summary.intervals);
    EXPECT_EQ(summary.intervals->median, 1000ms);
    EXPECT_EQ(summary.intervals->max, 2000ms);
    EXPECT_EQ(summary.driftPpm, 0);
}

// What the watcher receives: when each datagram arrived and what it said.
struct Received {
    std::chrono::milliseconds at;
    std::string text;
};
using Feed = std::vector<Received>;

// The tool's running match from clock `from` on, one datagram per cycle i arriving at
// when(i), or lost where `when` gives nothing.
Feed running_feed(int cycles, const std::function<std::optional<std::chrono::milliseconds>(int)>& when,
                  std::int32_t from = 1200) {
    // The clock falls by one per cycle from `from`; cycles for which `when` gives nothing are left
    // out as lost datagrams, and the rest keep their own clock values, so later states still show
    // the missed cycles.
    Feed feed;
    for (int i = 0; i < cycles; ++i) {
        if (const auto at = when(i)) feed.push_back({*at, with(running(from - i))});
    }
    return feed;
}

// Appends one feed to another, to model a feed that stops or restarts.
Feed joined(Feed first, const Feed& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// An evenly spaced running feed: cycle i arrives at from + i * step.
Feed every(std::chrono::milliseconds from, std::chrono::milliseconds step, int cycles, std::int32_t clock = 1200) {
    return running_feed(cycles, [=](int i) { return from + i * step; }, clock);
}

// How many of the feed's problems have each of these codes, and the summary.
struct Judged {
    // Counts taken from the summary at the end, not from the observations.
    std::size_t drift = 0;
    std::size_t late = 0;
    Summary summary;
    // Each observation carrying a drift problem, with its arrival time, so a test can check when
    // drift was first reported and its text.
    std::vector<Observation> drifted;
};

Judged judge(const Feed& feed, const Timing& timing) {
    WatchSession session(timing);
    Judged judged;
    for (const Received& datagram : feed) {
        const Observation seen = session.observe(datagram.at, datagram.text);
        for (const Problem& problem : seen.problems) {
            // Pushed once per drift problem, so an observation holding two would appear twice.
            if (problem.code == Code::Drift) judged.drifted.push_back(seen);
        }
    }
    judged.summary = session.summary();
    judged.drift = judged.summary.byCode[static_cast<std::size_t>(Code::Drift)];
    judged.late = judged.summary.byCode[static_cast<std::size_t>(Code::Late)];
    return judged;
}

// A fast player's timing and the tool's.
constexpr Timing kFast{std::chrono::milliseconds(100), std::chrono::milliseconds(50), std::chrono::milliseconds(100)};
// The tool's one datagram a second; both timings share a 50 ms tolerance and the 100 ms that the
// drift text quotes as its bound.
constexpr Timing kTool{std::chrono::milliseconds(1000), std::chrono::milliseconds(50), std::chrono::milliseconds(100)};

// Drift is the arrivals leaving the feed's own schedule over a window, once per excursion;
// single late datagrams, lost ones, copies and the stops of a feed are not drift.
TEST(WatchDrift, OnlyArrivalsThatLeaveTheScheduleOverAWindowDrift) {
    const auto ms = [](std::int64_t n) { return std::chrono::milliseconds(n); };
    struct Case {
        const char* name;
        Feed feed;
        std::size_t drift;
        std::optional<std::size_t> late;
        std::optional<std::int64_t> ppm;  // within 100
        Timing timing = kFast;
    };
    // Slow (101 ms), then fast back (99 ms) onto the schedule, then slow again.
    const auto out_back_out = [&](int i) { return ms(100 * i + (i < 150 ? i : i < 300 ? 300 - i : i - 300)); };
    // Every seventh datagram comes twice, and the 21st overtakes the 20th.
    Feed relayed;
    // The copy is pushed whenever the list reaches a multiple of seven entries, copies included, 3
    // ms after its original.
    for (const Received& datagram : every(0ms, 1000ms, 40)) {
        relayed.push_back(datagram);
        if (relayed.size() % 7 == 0) relayed.push_back({datagram.at + 3ms, datagram.text});
    }
    // Copies sit at indices 7, 14 and 21, so 22 and 23 hold cycles 20 and 21; swapping only the
    // texts keeps arrival times rising while the states come reversed.
    std::swap(relayed[22].text, relayed[23].text);
    // Drift is given in ppm of the feed's interval, negative when slow: 101 ms instead of 100 is 1
    // %, or -10000 ppm. A lone late datagram is late, not drift, while a shift that stays, such as
    // 300 ms from cycle 30 on, is one late and one drift. After a stop or restart the feed keeps a
    // new phase, so its first interval is late but nothing drifts.
    const Case cases[] = {
        {"exact", every(1000ms, 100ms, 300), 0, 0, 0},
        {"1 % slow", every(1000ms, 101ms, 150), 1, 0, -10000},
        {"1 % fast", every(1000ms, 99ms, 150), 1, 0, 10000},
        {"one datagram 80 ms late", running_feed(300, [&](int i) { return ms(100 * i + (i == 50 ? 80 : 0)); }), 0, 1, 0},
        {"one datagram 300 ms late", running_feed(40, [&](int i) { return ms(1000 * i + (i == 20 ? 300 : 0)); }), 0, 1,
         {}, kTool},
        {"four in a row 300 ms late", running_feed(40, [&](int i) { return ms(1000 * i + (i / 4 == 5 ? 300 : 0)); }), 0,
         1, {}, kTool},
        {"the first datagram 400 ms late", running_feed(40, [&](int i) { return ms(1000 * i + (i == 0 ? 400 : 0)); }), 0,
         0, {}, kTool},
        {"1 % slow with lost datagrams every 40 cycles",
         running_feed(150, [&](int i) { return i % 40 == 20 || i % 40 == 21 ? std::nullopt : std::optional(ms(101 * i)); }),
         1, 0, -10000},
        {"1 % slow with a datagram lost every 8 s", running_feed(40, [&](int i) {
             return i % 8 == 4 ? std::nullopt : std::optional(ms(1010 * i));
         }),
         1, 0, -10000, kTool},
        {"copied and overtaken by a relay", relayed, 0, {}, 0, kTool},
        {"held up once and on from there", running_feed(40, [&](int i) { return ms(1000 * i + (i >= 30 ? 300 : 0)); }), 1,
         1, {}, kTool},
        {"out, back and out again", running_feed(450, out_back_out), 2, 0, {}},
        {"wavering about the tolerance", running_feed(80, [&](int i) {
             // After 20 on-time cycles the offset switches every ten cycles between 110 and 90 ms,
             // either side of the 100 ms bound; only the first step makes a late interval, and the
             // test expects a single drift.
             return ms(1000 * i + (i < 20 ? 0 : (i / 10) % 2 ? 90 : 110));
         }),
         1, 1, {}, kTool},
        // A feed that stopped starts a schedule of its own, with a phase of its own.
        {"stopped 5.4 s and went on", joined(every(0ms, 1000ms, 30), every(34400ms, 1000ms, 30, 1170)), 0, 1, 0, kTool},
        {"the tool restarted", joined(every(0ms, 1000ms, 30), running_feed(30, [&](int i) { return ms(31700 + 1000 * i); }, 1200)),
         0, 1, 0, kTool},
        {"1 % slow, restarted before it drifted", joined(every(0ms, 101ms, 80), every(9313ms, 101ms, 80)), 0, 1, -10000},
    };
    for (const Case& c : cases) {
        const Judged judged = judge(c.feed, c.timing);
        EXPECT_EQ(judged.drift, c.drift) << c.name;
        if (c.late) {
            EXPECT_EQ(judged.late, *c.late) << c.name;
        }
        // Every case has enough arrivals for a drift estimate, so driftPpm is expected to be set;
        // its value is checked only where a case gives one.
        ASSERT_TRUE(judged.summary.driftPpm) << c.name;
        if (c.ppm) {
            EXPECT_NEAR(*judged.summary.driftPpm, *c.ppm, 100) << c.name;
        }
    }
}

// At 101 ms per datagram against a 100 ms schedule the offset grows 1 ms per cycle and first
// exceeds the 100 ms bound at cycle 101, which arrives at 1000 + 101 * 101 = 11201 ms, well within
// 16 s.
TEST(WatchDrift, SaysHowFarAndWhichWayWithinFifteenSeconds) {
    const Timing timing{100ms, 50ms, 100ms};
    const Judged slow = judge(every(1000ms, 101ms, 150), timing);
    ASSERT_EQ(slow.drifted.size(), 1u);
    EXPECT_LE(slow.drifted[0].t, 16000ms);
    EXPECT_EQ(slow.drifted[0].problems.back().text,
              "arrivals 101 ms behind the feed's schedule, expected within 100 ms (one every 100 ms for 11.0 s)");
    const Judged fast = judge(every(1000ms, 99ms, 150), timing);
    ASSERT_EQ(fast.drifted.size(), 1u);
    EXPECT_TRUE(fast.drifted[0].problems.back().text.starts_with("arrivals 101 ms ahead of the feed's schedule"));
    // 150 arrivals a steady 101 ms apart: every interval statistic is 101 ms and the single drift
    // is the only problem.
    EXPECT_EQ(summary_text(slow.summary),
              "150 datagrams, 1 problem (drift 1); interval median 101 ms, p99 101 ms, max 101 ms; drift -10000 ppm");
    // The board shows the drift measured so far.
    Board board("127.0.0.1:25835", timing);
    WatchSession session(timing);
    for (const Received& datagram : every(0ms, 101ms, 3)) board.update(session.observe(datagram.at, datagram.text));
    // The third datagram is 135 bytes, one fewer than kStart's 136, because the running flag
    // writes true instead of false; the drift already shows after three arrivals.
    EXPECT_EQ(board.lines(202ms)[2], "  datagram 3, 135 bytes, interval 101 ms, drift -10000 ppm");
}

// Any bytes as a JSON string that gives them back: text as text, each byte outside valid
// UTF-8 as \udcXX.
TEST(WatchJsonText, WritesValidTextAsItIsAndEveryOtherByteAsAnEscape) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string json;
    };
    const Case cases[] = {
        {"empty", "", R"("")"},
        {"ASCII", R"({"mainClock":1200})", R"("{\"mainClock\":1200}")"},
        {"backslash", R"(a\b)", R"("a\\b")"},
        {"control bytes", std::string("\0\x01\b\t\n\f\r\x1b\x1f\x7f", 10), R"("\u0000\u0001\b\t\n\f\r\u001b\u001f)" "\x7f\""},
        {"two-, three- and four-byte characters", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
        {"the highest of each length", "\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF", "\"\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF\""},
        {"last before the surrogates", "\xED\x9F\xBF", "\"\xED\x9F\xBF\""},
        {"a 0xff byte", "a\xFF" "b", R"("a\udcffb")"},
        {"a lone continuation byte", "\x80", R"("\udc80")"},
        {"overlong slash", "\xC0\xAF", R"("\udcc0\udcaf")"},
        {"overlong three bytes", "\xE0\x80\xAF", R"("\udce0\udc80\udcaf")"},
        {"overlong four bytes", "\xF0\x80\x80\xAF", R"("\udcf0\udc80\udc80\udcaf")"},
        {"an encoded surrogate", "\xED\xA0\x80", R"("\udced\udca0\udc80")"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", R"("\udcf4\udc90\udc80\udc80")"},
        {"cut short before a quote", "\xE2\x82\"", R"("\udce2\udc82\"")"},
        {"cut short at the end", "x\xF0\x9F\x98", R"("x\udcf0\udc9f\udc98")"},
        {"a valid character after a broken one", "\xC3\xC3\xA9", "\"\\udcc3\xC3\xA9\""},
    };
    for (const Case& c : cases) EXPECT_EQ(feed::json_text(c.bytes), c.json) << c.name;

    // Valid UTF-8 is plain JSON text, read back by any JSON reader; nothing is cut short.
    std::string long_text(70000, 'a');
    long_text += "\n\xC3\xA9\"";
    // A 70000-byte string ending in a newline, a two-byte character and a quote parses back to
    // exactly the input.
    EXPECT_EQ(nlohmann::json::parse(feed::json_text(long_text)).get<std::string>(), long_text);
}

TEST(WatchBoard, FitsTheTerminal) {
    EXPECT_EQ(cut_to_width("  HOME 2 : 0 AWAY", 8), "  HOME 2");
    EXPECT_EQ(cut_to_width("short", 80), "short");
    // A width of 0 leaves the line as it is.
    EXPECT_EQ(cut_to_width("as it is", 0), "as it is");
    // Beyond ASCII a character may take two cells, and is never split.
    EXPECT_EQ(cut_to_width("ab\xC3\xA9\xE2\x82\xAC", 4), "ab\xC3\xA9");
    EXPECT_EQ(cut_to_width("ab\xC3\xA9\xE2\x82\xAC", 5), "ab\xC3\xA9");
    EXPECT_EQ(cut_to_width("ab\xC3\xA9", 3), "ab");

    const std::vector<std::string> lines = {std::string(100, 'x'), "two", "three", "four"};
    // Lines are cut to 80 columns, and a height of 3 keeps two lines; 0 for both leaves every line
    // as it is.
    EXPECT_EQ(fit_to_terminal(lines, 80, 3), (std::vector<std::string>{std::string(80, 'x'), "two"}));
    EXPECT_EQ(fit_to_terminal(lines, 0, 0), lines);
}

TEST(WatchBoard, WrapsTheSummaryToTheTerminal) {
    const std::string summary =
        "5 datagrams, 3 problems (format 2, late 1); interval median 1000 ms, p99 1100 ms, max 1100 ms; drift -1 ppm";
    // Breaks at the last space that fits in 80 columns; a word longer than the width is split into
    // width-sized pieces, as bcdefgh at 3; width 0 keeps one line, and an empty summary still
    // gives one empty line.
    EXPECT_EQ(wrap_to_width(summary, 80),
              (std::vector<std::string>{"5 datagrams, 3 problems (format 2, late 1); interval median 1000 ms, p99 1100",
                                        "ms, max 1100 ms; drift -1 ppm"}));
    EXPECT_EQ(wrap_to_width(summary, 0), std::vector<std::string>{summary});
    EXPECT_EQ(wrap_to_width("a bcdefgh ij", 3), (std::vector<std::string>{"a", "bcd", "efg", "h", "ij"}));
    EXPECT_EQ(wrap_to_width("", 80), std::vector<std::string>{""});
}

// steady_arrival maps a datagram's system-clock arrival stamp onto the steady clock: it subtracts
// the wall-clock age at reading, taken from the {system, steady} pair, from the steady reading,
// then keeps the result between the previous arrival and the reading. Worked: read 5 ms after
// arrival at steady + 1005 ms gives steady + 1000 ms, so a clock set back an hour changes nothing.
TEST(WatchArrivalClock, AStepOfTheSystemClockChangesNoInterval) {
    using namespace std::chrono;
    const system_clock::time_point wall{hours(490000)};
    const steady_clock::time_point steady{hours(5)};
    // Read 2 ms after its arrival; the next 1000 ms later, after the system clock was set an
    // hour back, read 5 ms after its arrival.
    const auto first = steady_arrival(wall, {wall + 2ms, steady + 2ms}, std::nullopt);
    EXPECT_EQ(first, steady);
    const auto back = wall + 1000ms - 1h;
    const auto second = steady_arrival(back, {back + 5ms, steady + 1005ms}, first);
    EXPECT_EQ(second - first, 1000ms);
    // Set forward a minute instead.
    const auto ahead = wall + 1000ms + 1min;
    EXPECT_EQ(steady_arrival(ahead, {ahead + 5ms, steady + 1005ms}, first) - first, 1000ms);

    // Set while a datagram waited unread: it is held between the one before and the reading.
    EXPECT_EQ(steady_arrival(wall + 1h, {wall + 3ms, steady + 3ms}, first), steady + 3ms);
    EXPECT_EQ(steady_arrival(wall - 1h, {wall + 3ms, steady + 3ms}, first), first);
}

// Silence starts after the interval plus tolerance, 1050 ms for Timing{}, so 2051 ms with the last
// arrival at 1000 is silent; the seconds are rounded down, so 4999 ms since the arrival reads 4 s.
TEST(WatchBoard, SaysWhereItWaitsAndHowLongTheFeedIsSilent) {
    Board board("127.0.0.1:25835", Timing{});
    EXPECT_EQ(board.lines(5000ms)[2], "  waiting for the first datagram on 127.0.0.1:25835");
    WatchSession session(Timing{});
    board.update(session.observe(1000ms, kStart));
    const auto at = [&](std::chrono::milliseconds now) { return board.lines(now); };
    EXPECT_EQ(at(2050ms).size(), 4u);  // within the tolerance: not silent yet
    EXPECT_EQ(at(2051ms)[3], "  silent for 1 s");
    EXPECT_EQ(at(5999ms)[3], "  silent for 4 s");
    // A fast feed is silent after its own interval, but shown in whole seconds.
    Board fast("x", Timing{100ms, 10ms});
    // The board judges silence by its own timing, whichever session produced the observation.
    fast.update(WatchSession(Timing{}).observe(6000ms, kStart));
    EXPECT_EQ(fast.lines(6900ms).size(), 4u);
    EXPECT_EQ(fast.lines(7000ms)[3], "  silent for 1 s");
}

// Intervals are checked against 1000 ms within 50, bounds included: 1050 and 950 pass, 1051 is
// late and 949 is early.
TEST(WatchSession, TimesEachDatagramAgainstTheOneBefore) {
    WatchSession session(Timing{});
    const Observation first = session.observe(1200ms, kStart);
    EXPECT_EQ(first.seq, 1u);
    EXPECT_EQ(first.interval, std::nullopt);
    EXPECT_TRUE(first.problems.empty());

    struct Arrival {
        std::chrono::milliseconds at;
        Codes expected;
    };
    const Arrival arrivals[] = {
        {2250ms, {}},           // 1050: at the edge
        {3301ms, {"late"}},     // 1051
        {4251ms, {}},           // 950
        {5200ms, {"early"}},    // 949
        {5210ms, {"duplicate"}},  // the same again, nearer the slot before: a copy, no interval of its own
        {9710ms, {"late"}},     // a silence, reported on the next line
    };
    for (const Arrival& arrival : arrivals) {
        const Observation seen = session.observe(arrival.at, kStart);
        EXPECT_EQ(codes(seen.problems), arrival.expected) << arrival.at.count();
    }

    const Summary summary = session.summary();
    // Seven datagrams including the copy; four problems: two late, one early and one duplicate.
    EXPECT_EQ(summary.datagrams, 7u);
    EXPECT_EQ(summary.problems, 4u);
    EXPECT_EQ(summary.byCode[static_cast<std::size_t>(Code::Late)], 2u);
    EXPECT_EQ(summary.byCode[static_cast<std::size_t>(Code::Early)], 1u);
    EXPECT_EQ(summary.byCode[static_cast<std::size_t>(Code::Duplicate)], 1u);
    ASSERT_TRUE(summary.intervals);
    // Intervals 949, 950, 1050, 1051, 4510: nearest rank.
    EXPECT_EQ(summary.intervals->median, 1050ms);
    // Nearest rank for p99 of five intervals is the fifth, the 4510 ms silence from 5200 to 9710
    // ms.
    EXPECT_EQ(summary.intervals->p99, 4510ms);
    EXPECT_EQ(summary.intervals->max, 4510ms);
}

// 98 intervals of 1000 ms and then two of 1010 ms, so the sorted 99th already falls on 1010 while
// the median stays 1000.
TEST(WatchSession, StatisticsCountRepeatedIntervals) {
    WatchSession session(Timing{});
    std::chrono::milliseconds at{0};
    session.observe(at, kStart);
    for (int i = 0; i < 100; ++i) session.observe(at += (i < 98 ? 1000ms : 1010ms), kStart);
    const Summary summary = session.summary();
    ASSERT_TRUE(summary.intervals);
    EXPECT_EQ(summary.intervals->median, 1000ms);
    EXPECT_EQ(summary.intervals->p99, 1010ms);  // the 99th of 100
    EXPECT_EQ(summary.intervals->max, 1010ms);
}

// A broken datagram still takes a slot and an interval but gives no state, so transitions are
// judged against the last readable state, counting the cycles since it.
TEST(WatchSession, ADatagramWithoutStateIsNotTheOneBeforeForTransitions) {
    WatchSession session(Timing{});
    session.observe(0ms, with([](GameState& s) { s.mainClockIsRunning = true; s.mainClock = 1000; }));
    const Observation broken = session.observe(1000ms, "garbage");
    EXPECT_EQ(codes(broken.problems), Codes{"not-json"});
    EXPECT_EQ(broken.interval, 1000ms);
    // Checked against the clock at 1000, two cycles back.
    const Observation next = session.observe(2000ms, with([](GameState& s) { s.mainClockIsRunning = true; s.mainClock = 998; }));
    EXPECT_TRUE(next.problems.empty());
    EXPECT_EQ(next.interval, 1000ms);  // timed against the broken one
    const Observation skip = session.observe(3000ms, with([](GameState& s) { s.mainClockIsRunning = true; s.mainClock = 996; }));
    // 996 one second after 998 fell by two.
    EXPECT_EQ(codes(skip.problems), Codes{"transition"});
    // A value out of range is a fault too, and can break both rules.
    const Observation zero = session.observe(4000ms, with([](GameState& s) { s.mainClockIsRunning = true; s.mainClock = 0; }));
    EXPECT_EQ(codes(zero.problems), (Codes{"range", "transition"}));
}

// The JSON line carries seq, arrival time, interval (null for the first), byte count, the state as
// its own JSON or null, the problems, and the raw text as a JSON string.
TEST(WatchReport, JsonLinesAndSummary) {
    WatchSession session(Timing{});
    EXPECT_EQ(json_line(session.observe(5ms, kStart)),
              R"({"seq":1,"t_ms":5,"interval_ms":null,"bytes":136,"state":)" + kStart + R"(,"problems":[],"text":)" +
                  nlohmann::json(kStart).dump() + "}");
    // "[]" is valid JSON but not an object, and 1100 ms exceeds 1050, so two problems come, in
    // that order.
    EXPECT_EQ(json_line(session.observe(1105ms, "[]")),
              R"({"seq":2,"t_ms":1105,"interval_ms":1100,"bytes":2,"state":null,"problems":[)"
              R"({"code":"not-json","text":"not one JSON object: the text is another JSON value"},)"
              R"({"code":"late","text":"interval 1100 ms, expected 1000 ms within 50 ms"}],"text":"[]"})");
    // A long member name is cut short in the text, in the middle of a character here, and
    // the line stays valid UTF-8.
    const std::string line = json_line(session.observe(2105ms, edited("{", "{\"" + std::string(39, 'a') + "\xc3\xa9\":1,")));
    // Only the line's validity and the code are checked; the wording of the cut text is left open.
    EXPECT_EQ(nlohmann::json::parse(line)["problems"][0]["code"], "format");

    // Three problems: not-json and late on the second datagram, format on the third, whose 1000 ms
    // interval is on time.
    EXPECT_EQ(json_summary(session.summary()),
              R"({"summary":{"datagrams":3,"problems":3,"by_code":{"not-json":1,"format":1,"range":0,)"
              R"("transition":0,"late":1,"early":0,"lost":0,"drift":0,"duplicate":0,"reordered":0},)"
              R"("interval_ms":{"median":1000,"p99":1100,"max":1100},"drift_ppm":-50000,"dropped":0}})");  // offsets 0, 100 and 100 ms over cycles 0 to 2: 50 ms per 1000 slow
    // With no datagrams every statistic and the drift are null rather than zero.
    EXPECT_EQ(json_summary(WatchSession(Timing{}).summary()),
              R"({"summary":{"datagrams":0,"problems":0,"by_code":{"not-json":0,"format":0,"range":0,)"
              R"("transition":0,"late":0,"early":0,"lost":0,"drift":0,"duplicate":0,"reordered":0},)"
              R"("interval_ms":{"median":null,"p99":null,"max":null},"drift_ppm":null,"dropped":0}})");
}

// The board shows what a display should: the newest state, not one that came late; and the
// datagrams the watcher itself dropped, apart from the problems.
TEST(WatchReport, BoardKeepsTheNewestStateAndSaysWhatTheWatcherDropped) {
    // 900 at 0 ms, then 898 at 2000 ms with one datagram dropped by the watcher's socket, then the
    // held-back 899. The board stays on 898, shown as 14:58; the single interval is 2000 ms, and
    // the drop accounts for the gap, so reordered is the only problem.
    WatchSession session(Timing{});
    Board board("127.0.0.1:25835", Timing{});
    board.update(session.observe(0ms, with(running(900))));
    board.update(session.observe(2000ms, with(running(898)), 1));
    board.update(session.observe(2001ms, with(running(899))));
    const auto lines = board.lines(2100ms);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "  HOME 2 : 0 AWAY    14:58  running    period 1");
    EXPECT_EQ(lines[3], "  dropped by this watcher: 1");
    EXPECT_EQ(lines[4], "  problems: 1");
    EXPECT_EQ(summary_text(session.summary()),
              "3 datagrams, 1 problem (reordered 1); interval median 2000 ms, p99 2000 ms, max 2000 ms; drift 0 ppm; "
              "dropped by this watcher: 1");
}

// Twelve one-byte arrivals 10 ms apart each give not-json and early, 24 problems; the board keeps
// the first, readable state, with clock 1198 shown as 19:58 and penalty 118 as 1:58, and lists
// only the latest of the problems.
TEST(WatchReport, BoardShowsTheMatchAndTheLatestProblems) {
    WatchSession session(Timing{});
    Board board("127.0.0.1:25835", Timing{});
    board.update(session.observe(0ms, with([](GameState& s) {
        s.mainClockIsRunning = true; s.mainClock = 1198; s.penHome1 = 118; s.scoreAway = 1; s.period = 2;
    })));
    for (int i = 1; i <= 12; ++i) board.update(session.observe(std::chrono::milliseconds(i * 10), std::string(1, static_cast<char>('a' + i))));
    const auto lines = board.lines(120ms);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "  HOME 2 : 1 AWAY    19:58  running    period 2");
    EXPECT_EQ(lines[1], "  penalties  home 1:58  0:00    away 0:00  0:00");
    EXPECT_EQ(lines[2], "  datagram 13, 1 byte, interval 10 ms, no state in it");
    EXPECT_EQ(lines[3], "  problems: 24 (the latest 10 below)");
    // Four fixed lines, then one per listed problem.
    EXPECT_EQ(lines.size(), 4 + Board::kProblemLines);
    EXPECT_EQ(lines.back(), "  #13 early: interval 10 ms, expected 1000 ms within 50 ms");
}

}  // namespace
}  // namespace tallyvane::watch
