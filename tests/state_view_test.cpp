/*
 * Tests for write_state_view, which renders a GameState and a feed status into an HTML fragment in
 * a caller-supplied string. They pin the exact start-up output, check that fields print as plain
 * signed decimal, and check that a non-empty status adds one escaped paragraph before the closing
 * indentation.
 */
#include "web/state_view.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tallyvane::web {
namespace {

TEST(StateView, StartUpStateByteForByte) {
    // The buffer starts non-empty, so the exact match shows the call replaces its contents rather
    // than appending to them.
    std::string view = "left over from an earlier request";
    write_state_view(GameState{}, "", view);
    EXPECT_EQ(view,
              "\n"
              "        <h2>Game State:</h2>\n"
              "        <p>Main Clock: 1200</p>\n"
              "        <p>Score Home: 2</p>\n"
              "        <p>Score Away: 0</p>\n"
              "        <p>Period: 1</p>\n"
              "        <p>Is Running: false</p>\n"
              "        <p>Home Penalty 1: 0 seconds</p>\n"
              "        <p>Home Penalty 2: 0 seconds</p>\n"
              "        <p>Away Penalty 1: 0 seconds</p>\n"
              "        <p>Away Penalty 2: 0 seconds</p>\n"
              "    ");
    EXPECT_EQ(view.size(), 346u);
}

TEST(StateView, ValuesInPlainDecimal) {
    GameState state;
    // A negative period checks that values print signed, with a leading minus.
    state.period = -1;
    state.mainClockIsRunning = true;
    state.penAway2 = 120;
    state.scoreHome = 10;
    std::string view;
    write_state_view(state, "", view);
    EXPECT_NE(view.find("<p>Period: -1</p>\n"), std::string::npos);
    EXPECT_NE(view.find("<p>Is Running: true</p>\n"), std::string::npos);
    EXPECT_NE(view.find("<p>Away Penalty 2: 120 seconds</p>\n"), std::string::npos);
    EXPECT_NE(view.find("<p>Score Home: 10</p>\n"), std::string::npos);

    // The longest view: every counter at its most negative.
    state.mainClock = state.scoreHome = state.scoreAway = state.period = std::numeric_limits<std::int32_t>::min();
    state.penHome1 = state.penHome2 = state.penAway1 = state.penAway2 = std::numeric_limits<std::int32_t>::min();
    state.mainClockIsRunning = false;
    write_state_view(state, "", view);
    // From the start-up 346 bytes, each of the eight counters grows to eleven characters: 7 more
    // for 1200 and 10 for each one-digit value, so 346 + 77 = 423.
    EXPECT_EQ(view.size(), 423u);
    EXPECT_NE(view.find("<p>Main Clock: -2147483648</p>\n"), std::string::npos);
}

TEST(StateView, WhatHappenedToTheFeedEndsTheView) {
    std::string running;
    write_state_view(GameState{}, "", running);
    std::string stopped;
    write_state_view(GameState{}, "Feed stopped: Host \"<display>\" not found & 'gone'", stopped);
    // The same view, with one more paragraph before the closing spaces; the reason is text.
    const std::string paragraph =
        "        <p>Feed stopped: Host &quot;&lt;display&gt;&quot; not found &amp; &#39;gone&#39;</p>\n";
    // The substr drops the four closing spaces, so the status paragraph must follow every field
    // line.
    EXPECT_EQ(stopped, running.substr(0, running.size() - 4) + paragraph + "    ");
}

}  // namespace
}  // namespace tallyvane::web
