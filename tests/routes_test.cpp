/*
 * Checks dispatch, which maps a method and target onto a route over a SharedGameState, using a
 * scratch string the caller owns, and returns an Answer. The request helper gives each call a
 * fresh match set to a chosen state, then reads the match back after dispatch. The tests cover the
 * control routes that change one member, how penalty numbers are read, the empty 404 for anything
 * no route takes, the read-only page and state routes, and the htmx file served with a long cache
 * lifetime.
 */
#include "web/routes.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <limits>

namespace tallyvane::web {
namespace {

namespace http = boost::beast::http;
using http::status;
using http::verb;

// The int32 ends, for the cases that check counters saturate.
constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
constexpr auto kMin = std::numeric_limits<std::int32_t>::min();

struct Exchange {
    Answer answer;
    GameState after;
};

// Runs one request against a match that starts as `before`.
Exchange request(verb method, std::string_view target, const GameState& before, std::string& scratch) {
    // A new match for each call, so no case sees changes made by an earlier one.
    const SharedGameState match = SharedGameState::create();
    *match.lock() = before;
    // The same scratch string is passed to every request within a test.
    const Answer answer = dispatch(match, method, target, scratch);
    return {answer, *match.lock()};
}

TEST(ControlRoutes, ChangeOneFieldAndAnswerWithTheNewValue) {
    struct Case {
        std::string_view target;
        void (*setUp)(GameState&);
        std::string_view body;
        void (*expectedChange)(GameState&);
    };
    const auto none = [](GameState&) {};
    // From the start-up state, increment_home answers 3 and increment_away answers 1.
    // decrement_period goes below zero. start and stop answer the same whether or not they change
    // anything. A penalty route sets only its own timer to 120, leaving penHome2 at 9. A query is
    // ignored.
    const Case cases[] = {
        {"/increment_home", none, "Home score: 3", [](GameState& s) { s.scoreHome = 3; }},
        {"/increment_away", none, "Away score: 1", [](GameState& s) { s.scoreAway = 1; }},
        {"/increment_period", none, "Period: 2", [](GameState& s) { s.period = 2; }},
        {"/decrement_period", none, "Period: 0", [](GameState& s) { s.period = 0; }},
        {"/decrement_period", [](GameState& s) { s.period = 0; }, "Period: -1", [](GameState& s) { s.period = -1; }},
        {"/start", none, "Counter started", [](GameState& s) { s.mainClockIsRunning = true; }},
        {"/start", [](GameState& s) { s.mainClockIsRunning = true; }, "Counter started", none},
        {"/stop", none, "Counter stopped", none},
        {"/stop", [](GameState& s) { s.mainClockIsRunning = true; }, "Counter stopped",
         [](GameState& s) { s.mainClockIsRunning = false; }},
        {"/penalty_home/1", [](GameState& s) { s.penHome1 = 57; s.penHome2 = 9; }, "Home penalty 1 started",
         [](GameState& s) { s.penHome1 = 120; }},
        {"/penalty_home/2", none, "Home penalty 2 started", [](GameState& s) { s.penHome2 = 120; }},
        {"/penalty_away/1", none, "Away penalty 1 started", [](GameState& s) { s.penAway1 = 120; }},
        {"/penalty_away/2", none, "Away penalty 2 started", [](GameState& s) { s.penAway2 = 120; }},
        {"/start?ignored=1", none, "Counter started", [](GameState& s) { s.mainClockIsRunning = true; }},
        // Counters at the ends of their range stay there.
        {"/increment_home", [](GameState& s) { s.scoreHome = kMax; }, "Home score: 2147483647", none},
        {"/increment_away", [](GameState& s) { s.scoreAway = kMax; }, "Away score: 2147483647", none},
        {"/increment_period", [](GameState& s) { s.period = kMax; }, "Period: 2147483647", none},
        {"/decrement_period", [](GameState& s) { s.period = kMin; }, "Period: -2147483648", none},
    };
    std::string scratch;
    for (const Case& c : cases) {
        GameState before;
        c.setUp(before);
        GameState expected = before;
        c.expectedChange(expected);
        // Every control route answers 200 with no content type.
        const auto [answer, after] = request(verb::post, c.target, before, scratch);
        EXPECT_EQ(answer.status, status::ok) << c.target;
        EXPECT_EQ(answer.contentType, "") << c.target;
        EXPECT_EQ(answer.body, c.body) << c.target;
        EXPECT_EQ(after, expected) << c.target;
    }
}

// The segment is percent-decoded before it is read: %31 gives 1 and %2B2 gives +2. One leading
// plus and any number of leading zeros are allowed. Numbers that fit in 8 bits but are not 1 or 2
// give 400. Anything that does not parse gives 404, with a message quoting the segment as sent. In
// that quote, quote and backslash are escaped, and control and high bytes appear as \x with
// upper-case hex.
TEST(ControlRoutes, PenaltySegments) {
    struct Case {
        std::string_view segment;
        status code;
        std::string_view body;  // for 200, which home timer starts is checked below
    };
    const Case cases[] = {
        {"1", status::ok, "Home penalty 1 started"},
        {"2", status::ok, "Home penalty 2 started"},
        {"01", status::ok, "Home penalty 1 started"},
        {"+1", status::ok, "Home penalty 1 started"},
        {"%31", status::ok, "Home penalty 1 started"},
        {"%2B2", status::ok, "Home penalty 2 started"},
        {"0", status::bad_request, "Invalid penalty number"},
        {"3", status::bad_request, "Invalid penalty number"},
        {"255", status::bad_request, "Invalid penalty number"},
        {"256", status::not_found, R"(Cannot parse "256" as an unsigned 8-bit number)"},
        {"-1", status::not_found, R"(Cannot parse "-1" as an unsigned 8-bit number)"},
        {"-0", status::not_found, R"(Cannot parse "-0" as an unsigned 8-bit number)"},
        {"%201", status::not_found, R"(Cannot parse "%201" as an unsigned 8-bit number)"},
        {"1%20", status::not_found, R"(Cannot parse "1%20" as an unsigned 8-bit number)"},
        {"0000000000000000000002", status::ok, "Home penalty 2 started"},
        {"abc", status::not_found, R"(Cannot parse "abc" as an unsigned 8-bit number)"},
        {"+", status::not_found, R"(Cannot parse "+" as an unsigned 8-bit number)"},
        {"++1", status::not_found, R"(Cannot parse "++1" as an unsigned 8-bit number)"},
        {"1.0", status::not_found, R"(Cannot parse "1.0" as an unsigned 8-bit number)"},
        {"%zz", status::not_found, R"(Cannot parse "%zz" as an unsigned 8-bit number)"},
        {"%3", status::not_found, R"(Cannot parse "%3" as an unsigned 8-bit number)"},
        {"1%2F2", status::not_found, R"(Cannot parse "1%2F2" as an unsigned 8-bit number)"},
        {"a\"b\\c\x01\xff", status::not_found, R"(Cannot parse "a\"b\\c\x01\xFF" as an unsigned 8-bit number)"},
    };
    std::string scratch;
    for (const Case& c : cases) {
        const std::string target = "/penalty_home/" + std::string(c.segment);
        const auto [answer, after] = request(verb::post, target, GameState{}, scratch);
        EXPECT_EQ(answer.status, c.code) << target;
        EXPECT_EQ(answer.body, c.body) << target;
        // Only the 404 message is typed; the 200 and 400 answers leave the content type empty.
        EXPECT_EQ(answer.contentType, c.code == status::not_found ? "text/plain; charset=utf-8" : "") << target;
        GameState expected;
        // The started timer is inferred from the answer body; every other answer must leave the
        // match at its start-up state.
        if (c.body == "Home penalty 1 started") expected.penHome1 = 120;
        if (c.body == "Home penalty 2 started") expected.penHome2 = 120;
        EXPECT_EQ(after, expected) << target;
    }
    // The away route reads its number the same way.
    EXPECT_EQ(request(verb::post, "/penalty_away/255", GameState{}, scratch).answer.body, "Invalid penalty number");
    EXPECT_EQ(request(verb::post, "/penalty_away/x", GameState{}, scratch).answer.status, status::not_found);
}

// Wrong methods, a trailing or doubled slash, other letter case, missing or extra segments, and
// HEAD all fall through to a 404 with no body and no content type, and the match is untouched.
TEST(Dispatch, AnythingNoRouteTakesIsAnEmpty404) {
    const std::pair<verb, std::string_view> cases[] = {
        {verb::get, "/start"},          {verb::post, "/"},           {verb::post, "/state"},
        {verb::head, "/"},              {verb::head, "/state"},      {verb::put, "/start"},
        {verb::post, "/start/"},        {verb::get, "/state/"},      {verb::post, "/penalty_home/"},
        {verb::post, "/penalty_home/1/2"}, {verb::post, "/penalty_home"}, {verb::get, "/nothing"},
        {verb::get, ""},                {verb::get, "//"},           {verb::get, "*"},
        {verb::post, "/START"},         {verb::post, "/penalty_home//1"},
        {verb::head, "/htmx.min.js"},   {verb::post, "/htmx.min.js"}, {verb::get, "/htmx.js"},
    };
    std::string scratch;
    for (const auto& [method, target] : cases) {
        const auto [answer, after] = request(method, target, GameState{}, scratch);
        EXPECT_EQ(answer.status, status::not_found) << target;
        EXPECT_EQ(answer.contentType, "") << target;
        EXPECT_EQ(answer.body, "") << target;
        EXPECT_EQ(after, GameState{}) << target;
    }
}

// Both read routes leave the match unchanged. The page declares its charset, while the state
// fragment is plain text/html of 346 bytes for the start-up state, and its query is ignored.
TEST(Dispatch, ReadRoutesChangeNothing) {
    std::string scratch;
    const auto page = request(verb::get, "/", GameState{}, scratch);
    EXPECT_EQ(page.answer.status, status::ok);
    EXPECT_EQ(page.answer.contentType, "text/html; charset=utf-8");
    EXPECT_TRUE(page.answer.body.starts_with("<!DOCTYPE html>\n"));
    EXPECT_EQ(page.after, GameState{});

    const auto view = request(verb::get, "/state?t=1", GameState{}, scratch);
    EXPECT_EQ(view.answer.status, status::ok);
    EXPECT_EQ(view.answer.contentType, "text/html");
    EXPECT_EQ(view.answer.body.size(), 346u);
    EXPECT_EQ(view.after, GameState{});
}

TEST(Dispatch, ServesTheCommittedHtmxToKeep) {
    // TALLYVANE_HTMX_FILE is the path the build supplies. The size check fails early if the file
    // could not be read or has changed.
    std::ifstream file(TALLYVANE_HTMX_FILE, std::ios::binary);
    const std::string committed{std::istreambuf_iterator<char>(file), {}};
    ASSERT_EQ(committed.size(), 47755u);

    std::string scratch;
    for (const std::string_view target : {"/htmx.min.js", "/htmx.min.js?v=1.9.10"}) {
        const auto [answer, after] = request(verb::get, target, GameState{}, scratch);
        EXPECT_EQ(answer.status, status::ok);
        EXPECT_EQ(answer.contentType, "text/javascript; charset=utf-8");
        EXPECT_EQ(answer.cacheControl, "public, max-age=31536000, immutable");
        // Compared with == inside EXPECT_TRUE, so a failure prints the size instead of the whole
        // file.
        EXPECT_TRUE(answer.body == committed) << "served " << answer.body.size() << " bytes";
        EXPECT_EQ(after, GameState{});
    }
    // Every other answer leaves caching to the browser's defaults.
    EXPECT_EQ(request(verb::get, "/", GameState{}, scratch).answer.cacheControl, "");
    EXPECT_EQ(request(verb::get, "/state", GameState{}, scratch).answer.cacheControl, "");
}

}  // namespace
}  // namespace tallyvane::web
