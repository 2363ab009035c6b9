/*
 * Tests how the judge's verdicts and summaries become text: one line and one JSON object per
 * datagram, a summary as JSON and as 80-column tables, and a JUnit XML report. The helpers build
 * MemberVerdicts in two shapes, shown right or not shown, and sample_summary builds one Summary
 * that the JSON, line and JUnit tests all read, so its figures recur across the expected strings.
 * The XML tests parse the report back with Boost.PropertyTree through judge_suite and check
 * attributes and children rather than raw bytes, apart from the escaping checks.
 */
#include "judge/judge_report.hpp"

#include "feed/state_datagram.hpp"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>

namespace tallyvane::judge {
namespace {

using ordered_json = nlohmann::ordered_json;

// A verdict whose shown text is the expected one, with both latencies; an empty screen is printed
// as "-".
MemberVerdict shown_right(std::string member, Verdict verdict, std::string text, double dom,
                          std::optional<double> screen) {
    // The text is copied into both expected and shown, so neither is left moved-from.
    return {std::move(member), verdict, text, text, dom, screen};
}

// A verdict with no latencies; an empty shown means the element was gone, and a missing verdict
// prints no shown text at all.
MemberVerdict not_shown(std::string member, Verdict verdict, std::string expected, std::optional<std::string> shown) {
    return {std::move(member), verdict, std::move(expected), std::move(shown), {}, {}};
}

// Each latency is printed with one decimal as dom/screen, e.g. 612 becomes "612.0/630.2". Bytes
// that are no state, an empty change list and the priming each have their own wording.
TEST(DatagramLine, OneLinePerDatagramWithTextsQuoted) {
    const std::string state = feed::state_datagram_text(GameState{});
    const struct {
        DatagramVerdicts verdicts;
        std::string_view line;
    } cases[] = {
        {{12, state, {shown_right("mainClock", Verdict::ok, "19:49", 3.1, 15.9),
                      shown_right("scoreHome", Verdict::late, "3", 612, 630.2)}},
         R"(12 mainClock "19:49" ok 3.1/15.9 ms, scoreHome "3" late 612.0/630.2 ms)"},
        {{13, state, {not_shown("penHome1", Verdict::wrong, "2:00", "120")}}, R"(13 penHome1 "2:00" wrong: "120" shown)"},
        {{14, state, {not_shown("scoreAway", Verdict::missing, "1", {}),
                      shown_right("scoreHome", Verdict::ok, "4", 2, {})}},
         R"(14 scoreAway "1" missing, scoreHome "4" ok 2.0/- ms)"},
        {{15, state, {not_shown("scoreHome", Verdict::wrong, "3", {})}}, R"(15 scoreHome "3" wrong: the element gone)"},
        {{16, state, {not_shown("period", Verdict::wrong, "2", "a\"b\nc")}}, R"(16 period "2" wrong: "a\"b\nc" shown)"},
        {{17, "hello\n", {}}, R"(17 not a state: "hello\n")"},
        {{18, state, {}}, "18 nothing changed"},
        {{0, state, {shown_right("scoreHome", Verdict::ok, "9", 2, 18), not_shown("period", Verdict::wrong, "3", "1")}, true},
         R"(0 priming: scoreHome "9" ok 2.0/18.0 ms, period "3" wrong: "1" shown)"},
        {{1, state, {not_shown("period", Verdict::wrong, "1", "1")}},
         R"(1 period "1" wrong: "1" shown before any datagram asked for it)"},
    };
    // The table is checked row by row, so one bad row does not hide the others.
    for (const auto& c : cases) EXPECT_EQ(datagram_line(c.verdicts), c.line);
}

// Members are handed in unsorted and written in the feed's order: mainClock, then penHome1, then
// scoreHome.
TEST(DatagramJson, OneObjectWithTheDatagramTextAndEachMembersVerdict) {
    const std::string state = feed::state_datagram_text(GameState{});
    // Handed in out of order: written in the feed's.
    const DatagramVerdicts verdicts{7, state,
                                    {not_shown("scoreHome", Verdict::missing, "2", {}),
                                     not_shown("penHome1", Verdict::wrong, "2:00", "120"),
                                     shown_right("mainClock", Verdict::ok, "20:00", 3.1234567, 15.9)}};
    // ordered_json keeps keys in the order they were written, which is what the key check needs;
    // plain json would sort them.
    const auto line = ordered_json::parse(datagram_json(verdicts));
    std::vector<std::string> keys;
    for (const auto& item : line.items()) keys.push_back(item.key());
    // "priming" is always written, false here, between the datagram number and its text.
    EXPECT_EQ(keys, (std::vector<std::string>{"datagram", "priming", "text", "members"}));
    EXPECT_EQ(line["datagram"], 7);
    EXPECT_EQ(line["priming"], false);
    EXPECT_EQ(line["text"], state);
    // dom_ms is cut to three decimals (3.1234567 gives 3.123), and verdicts that are not shown
    // right carry null latencies.
    const auto expected = ordered_json::parse(R"({
        "mainClock":{"verdict":"ok","expected":"20:00","shown":"20:00","dom_ms":3.123,"screen_ms":15.9},
        "penHome1":{"verdict":"wrong","expected":"2:00","shown":"120","dom_ms":null,"screen_ms":null},
        "scoreHome":{"verdict":"missing","expected":"2","shown":null,"dom_ms":null,"screen_ms":null}})");
    // Dumps are compared, not objects, so the order of the members counts too.
    EXPECT_EQ(line["members"].dump(), expected.dump());

    // Bytes that are not UTF-8 come back exactly from the text.
    EXPECT_NE(datagram_json({8, "\xFF{", {}}).find(R"("text":"\udcff{","members":{}})"), std::string::npos);
    // rfind at position 0 is a prefix test: the priming object starts with datagram 0 and priming
    // true.
    EXPECT_EQ(datagram_json({0, state, {}, true}).rfind(R"({"datagram":0,"priming":true,)", 0), 0u);
}

// One Summary whose numbers the following tests trace: mainClock has 4 judged, of which 2 ok, 1
// late and 1 wrong.
Summary sample_summary() {
    Summary summary;
    summary.datagrams = 120;
    // Printed as 1.3 and 0.3 in the lines, and unrounded in the JSON.
    summary.offsetMs = 1.25;
    summary.offsetUncertaintyMs = 0.25;
    MemberSummary clock;
    clock.member = "mainClock";
    clock.judged = 4;
    clock.ok = 2;
    clock.late = 1;
    clock.wrong = 1;
    clock.flicker = 3;
    clock.transient = 2;
    // An ok priming makes mainClock follow the feed, so its "kept" is null.
    clock.priming = shown_right("mainClock", Verdict::ok, "12:34", 2, 16);
    // Text, datagram, ms after it and how long it stayed; a missing duration means it lasted to
    // the end of the run.
    clock.flickers = {{"NaN", 5, 2.125, 50}, {"-", 9, 0, std::nullopt}};
    // Sorted 1, 2, 3, 900: the median is (2+3)/2 = 2.5, and p95, p99 and max are all 900 by
    // nearest rank over 4 values.
    clock.domMs = {3, 1, 2, 900};
    clock.screenMs = {20, 18};
    // Each fault is a datagram number with its verdict; the markup-like text checks escaping in
    // the XML.
    clock.faults = {{13, not_shown("mainClock", Verdict::wrong, "19:48", "<b>&\"x\"</b>")},
                    {40, shown_right("mainClock", Verdict::late, "19:21", 900, {})}};
    MemberSummary score;
    score.member = "scoreHome";
    score.judged = 1;
    score.ok = 1;
    // A wrong priming that showed "2": scoreHome does not follow the feed, and "2" becomes its
    // kept text.
    score.priming = not_shown("scoreHome", Verdict::wrong, "9", "2");
    summary.members = {clock, score};
    summary.unjudged = {"penAway2"};
    return summary;
}

// scoreHome has 1 of 1 ok yet passed is false, because it does not follow the feed; members with
// no latencies get null rather than an object.
TEST(SummaryJson, CountsLatenciesAndTheMembersNotJudged) {
    const auto json = ordered_json::parse(summary_json(sample_summary()));
    const auto expected = ordered_json::parse(R"({"summary":{"datagrams":120,"offset_ms":1.25,"offset_uncertainty_ms":0.25,"members":{
        "mainClock":{"judged":4,"ok":2,"late":1,"wrong":1,"missing":0,"flicker":3,"transient":2,
                     "dom_ms":{"median":2.5,"p95":900.0,"p99":900.0,"max":900.0},
                     "screen_ms":{"median":19.0,"p95":20.0,"p99":20.0,"max":20.0},
                     "follows_feed":true,"kept":null,
                     "flickers":[{"text":"NaN","datagram":5,"after_ms":2.125,"for_ms":50.0},
                                 {"text":"-","datagram":9,"after_ms":0.0,"for_ms":null}],
                     "passed":false},
        "scoreHome":{"judged":1,"ok":1,"late":0,"wrong":0,"missing":0,"flicker":0,"transient":0,"dom_ms":null,"screen_ms":null,
                     "follows_feed":false,"kept":"2","flickers":[],"passed":false}},
        "unjudged":["penAway2"],"allow_flicker":false}})");
    EXPECT_EQ(json.dump(), expected.dump());
}

// Wide counters and latency figures still fit 80 columns, and a member with no latencies prints
// "-" in each column.
TEST(SummaryLines, TablesThatFitEightyColumns) {
    Summary summary = sample_summary();
    const std::vector<std::string> expected{
        "120 datagrams sent, the page's clock offset 1.3 ms (+/- 0.3 ms)",
        "member              judged      ok    late   wrong missing flicker transient",
        "mainClock                4       2       1       1       0       3         2",
        "scoreHome                1       1       0       0       0       0         0",
        "DOM ms               median      p95      p99      max",
        "mainClock               2.5    900.0    900.0    900.0",
        "scoreHome                 -        -        -        -",
        "screen ms            median      p95      p99      max",
        "mainClock              19.0     20.0     20.0     20.0",
        "scoreHome                 -        -        -        -",
        "does not follow the feed: scoreHome (kept showing \"2\")",
        "mainClock flickered 3 times, first \"NaN\" 2.1 ms after datagram 5, for 50.0 ms",
        "not judged, no element on the page: penAway2",
    };
    EXPECT_EQ(summary_lines(summary), expected);

    // An offset a few microseconds below zero is none, not "-0.0".
    summary.offsetMs = -0.0004;
    EXPECT_EQ(summary_lines(summary).front(), "120 datagrams sent, the page's clock offset 0.0 ms (+/- 0.3 ms)");
    EXPECT_EQ(ordered_json::parse(summary_json(summary))["summary"]["offset_ms"].dump(), "0.0");

    // Every member, large figures and every member unjudged as well: still 80 columns.
    summary.members.clear();
    summary.unjudged.clear();
    for (const std::string_view name : kMembers) {
        MemberSummary member;
        member.member = name;
        member.judged = member.ok = 99'999'999;
        member.domMs = {9'999'999.9};
        member.screenMs = {123'456'789.0};
        summary.members.push_back(member);
        summary.unjudged.emplace_back(name);
    }
    const auto lines = summary_lines(summary);
    for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;
    // The names not judged, wrapped: nothing lost.
    const auto unjudged = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("not judged");
    });
    std::string joined;
    // The wrapped "not judged" lines are joined back with single spaces, so a name split or
    // dropped in wrapping shows in the comparison.
    for (auto line = unjudged; line != lines.end(); ++line) joined += (joined.empty() ? "" : " ") + *line;
    EXPECT_EQ(joined, "not judged, no element on the page: mainClock mainClockIsRunning penAway1 penAway2 penHome1 "
                      "penHome2 period scoreAway scoreHome");
}

// The report read as XML, its one suite the judge's; the whole tree, which the suite lives in.
boost::property_tree::ptree judge_suite(const std::string& xml) {
    boost::property_tree::ptree tree;
    std::istringstream in(xml);
    // EXPECT_NO_THROW reports a parse failure and goes on, so the name check below fails with an
    // empty name rather than aborting.
    EXPECT_NO_THROW(boost::property_tree::read_xml(in, tree));
    EXPECT_EQ(tree.get<std::string>("testsuites.testsuite.<xmlattr>.name", ""), "tallyvane-judge");
    return tree;
}

// The suite counts 3 tests, one per judged member plus penAway2 as skipped; both judged members
// fail. The page URL holds & and <> to check attribute escaping on the round trip.
TEST(JunitReport, OneCasePerMemberFailingWithItsFirstFaults) {
    const std::string page = "http://127.0.0.1:8090/?a=1&b=<2>";
    const std::string xml = junit_report(sample_summary(), page);
    // What a page showed is escaped, never markup.
    EXPECT_EQ(xml.find("<b>"), std::string::npos);
    // The page's "<b>&" comes back as entities inside the failure text.
    EXPECT_NE(xml.find("&lt;b&gt;&amp;"), std::string::npos);

    namespace pt = boost::property_tree;
    const pt::ptree tree = judge_suite(xml);
    const pt::ptree& suite = tree.get_child("testsuites.testsuite");
    EXPECT_EQ(suite.get<int>("<xmlattr>.tests"), 3);
    EXPECT_EQ(suite.get<int>("<xmlattr>.failures"), 2);
    EXPECT_EQ(suite.get<int>("<xmlattr>.skipped"), 1);
    std::map<std::string, std::string> properties;
    for (const auto& [tag, property] : suite.get_child("properties"))
        properties[property.get<std::string>("<xmlattr>.name")] = property.get<std::string>("<xmlattr>.value");
    EXPECT_EQ(properties["page"], page);
    EXPECT_EQ(properties["datagrams"], "120");

    std::vector<std::string> cases;
    for (const auto& [tag, testcase] : suite) {
        if (tag != "testcase") continue;
        const std::string name = testcase.get<std::string>("<xmlattr>.name");
        cases.push_back(name);
        EXPECT_EQ(testcase.get<std::string>("<xmlattr>.classname"), "tallyvane-judge");
        // Only the unjudged penAway2 is skipped; every other case carries exactly one failure.
        EXPECT_EQ(testcase.count("failure"), name == "penAway2" ? 0u : 1u) << name;
        EXPECT_EQ(testcase.count("skipped"), name == "penAway2" ? 1u : 0u) << name;
    }
    EXPECT_EQ(cases, (std::vector<std::string>{"mainClock", "penAway2", "scoreHome"}));
    // get_child takes the first testcase, mainClock.
    const pt::ptree& failure = suite.get_child("testcase").get_child("failure");
    // "2 of 4 not ok" is judged minus ok, followed by the late, wrong and missing counts and the
    // flicker count.
    EXPECT_EQ(failure.get<std::string>("<xmlattr>.message"), "2 of 4 not ok: 1 late, 1 wrong, 0 missing; 3 flicker");
    // Faults come first, then flickers; a flicker with no duration ends "to the end", and the
    // third of 3 flickers is only counted in "and 1 more flicker".
    EXPECT_EQ(failure.data(), "datagram 13: mainClock \"19:48\" wrong: \"<b>&\\\"x\\\"</b>\" shown\n"
                              "datagram 40: mainClock \"19:21\" late 900.0/- ms\n"
                              "flicker: \"NaN\" 2.1 ms after datagram 5, for 50.0 ms\n"
                              "flicker: \"-\" 0.0 ms after datagram 9, to the end\n"
                              "and 1 more flicker\n");
    // template is needed because the lambda's parameter type is deduced, so get is a dependent
    // member template.
    const auto score = std::find_if(suite.begin(), suite.end(), [](const auto& child) {
        return child.first == "testcase" && child.second.template get<std::string>("<xmlattr>.name") == "scoreHome";
    });
    ASSERT_NE(score, suite.end());
    EXPECT_EQ(score->second.get<std::string>("failure.<xmlattr>.message"), "does not follow the feed");
    // The priming's "9" was never shown and "2" stayed on the page.
    EXPECT_EQ(score->second.get<std::string>("failure"), "the priming \"9\" never shown: kept showing \"2\"\n");
}

// --allow-flicker: flicker is counted and said, and fails nothing.
TEST(JunitReport, AllowedFlickerFailsNothing) {
    Summary summary = sample_summary();
    summary.allowFlicker = true;
    // Setting ok to judged leaves flicker as mainClock's only fault, so member_passed turns on
    // allowFlicker alone.
    MemberSummary& clock = summary.members[0];
    clock.ok = clock.judged;
    EXPECT_TRUE(member_passed(clock, true));
    EXPECT_FALSE(member_passed(clock, false));
    const std::string xml = junit_report(summary, "http://x/");
    EXPECT_NE(xml.find("<system-out>4 judged: 4 ok; 3 flicker (allowed), 2 transient</system-out>"), std::string::npos);
    // Allowed flickers get no "flicker: " lines in the failure body.
    EXPECT_EQ(xml.find("flicker: "), std::string::npos);
    // The single failure left is scoreHome, which still does not follow the feed.
    EXPECT_NE(xml.find("failures=\"1\""), std::string::npos) << "scoreHome still does not follow the feed";
    const auto lines = summary_lines(summary);
    std::string joined;
    for (const std::string& line : lines) joined += line + " ";
    EXPECT_NE(joined.find("mainClock flickered 3 times (allowed), first \"NaN\" 2.1 ms after datagram 5, for 50.0 ms"),
              std::string::npos);
}

// A run that judged nothing still yields a parseable suite: one "run" case in error, with the
// reason as its message.
TEST(JunitReport, ARunThatCouldNotJudgeIsOneCaseInErrorSayingWhy) {
    const std::string why = "http://127.0.0.1:9/?a=1&b=<2> did not load: net::ERR_CONNECTION_REFUSED";
    const std::string xml = junit_error_report(why, "http://127.0.0.1:9/?a=1&b=<2>");
    namespace pt = boost::property_tree;
    const pt::ptree tree = judge_suite(xml);
    const pt::ptree& suite = tree.get_child("testsuites.testsuite");
    EXPECT_EQ(suite.get<int>("<xmlattr>.tests"), 1);
    EXPECT_EQ(suite.get<int>("<xmlattr>.errors"), 1);
    EXPECT_EQ(suite.get<int>("<xmlattr>.failures"), 0);
    const pt::ptree& testcase = suite.get_child("testcase");
    EXPECT_EQ(testcase.get<std::string>("<xmlattr>.name"), "run");
    EXPECT_EQ(testcase.get<std::string>("error.<xmlattr>.message"), why);
}

}  // namespace
}  // namespace tallyvane::judge
