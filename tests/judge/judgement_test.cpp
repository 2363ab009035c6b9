#include "judge/judgement.hpp"

#include "feed/state_datagram.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

namespace tallyvane::judge {

// Failures show verdicts readably.
void PrintTo(const MemberVerdict& v, std::ostream* os) {
    const auto ms = [](std::optional<double> value) { return value ? std::to_string(*value) : std::string("-"); };
    *os << v.member << " \"" << v.expected << "\" " << verdict_name(v.verdict) << " shown "
        << (v.shown ? "\"" + *v.shown + "\"" : std::string("nothing")) << " dom " << ms(v.domMs) << " screen "
        << ms(v.screenMs);
}

namespace {

using std::chrono::milliseconds;

Clock::time_point at_ms(int ms) { return Clock::time_point{} + milliseconds(ms); }

// The tool's datagram with `value` in member, the rest as a run starts.
std::string datagram_with(std::string_view member, std::int32_t value) {
    GameState state;
    for (const feed::StateMember& m : feed::kStateMembers)
        if (m.key == member && m.integer) state.*m.integer = value;
    return feed::state_datagram_text(state);
}

constexpr std::string_view kNotAState = "{\"mainClock\":";

struct Sent {
    int ms;
    std::optional<std::int32_t> value;  // nothing: bytes that are not a state
};
struct PageText {
    int ms;
    std::optional<std::string> text;  // nothing: the element is gone
};
struct Expected {
    std::size_t datagram;  // 0: the priming
    Verdict verdict;
    std::optional<std::string> shown;  // of wrong verdicts; ok and late show the expected text
    std::optional<double> domMs = {}, screenMs = {};
};
struct RuleCase {
    const char* name;
    std::string member;
    std::string format;
    int deadlineMs;
    std::vector<Sent> sent;
    std::vector<PageText> page;
    std::vector<int> frames;
    int endMs;
    std::vector<Expected> verdicts;
    std::size_t flicker, transient;
    // The priming's sends, before the first datagram, with the member's value in it; none sent
    // when empty.
    std::vector<int> primed = {};
    std::int32_t primingValue = 0;
};

const RuleCase kRuleCases[] = {
    {"ShownAtOnce", "scoreHome", "number", 250,
     {{0, 1}, {1000, 2}, {2000, 3}},
     {{-100, "0"}, {3, " 1 "}, {1004, "2"}, {2002, "3\xC2\xA0"}},
     {10, 1010, 2010}, 3000,
     {{1, Verdict::ok, {}, 3, 10}, {2, Verdict::ok, {}, 4, 10}, {3, Verdict::ok, {}, 2, 10}}, 0, 0},
    // Each text shows after the next datagram has left: the older text is no fault.
    {"QuarterSecondBehindAtFiveASecond", "mainClock", "m:ss", 250,
     {{0, 1200}, {200, 1199}, {400, 1198}, {600, 1197}, {800, 1196}},
     {{-100, "--:--"}, {250, "20:00"}, {450, "19:59"}, {650, "19:58"}, {850, "19:57"}, {1050, "19:56"}},
     {266, 466, 666, 866, 1066}, 1200,
     {{1, Verdict::ok, {}, 250, 266}, {2, Verdict::ok, {}, 250, 266}, {3, Verdict::ok, {}, 250, 266},
      {4, Verdict::ok, {}, 250, 266}, {5, Verdict::ok, {}, 250, 266}}, 0, 0},
    // The last text would come after the run has ended: wrong, with what was shown at the end.
    {"ClockASecondBehind", "mainClock", "m:ss", 250,
     {{0, 1200}, {1000, 1199}, {2000, 1198}, {3000, 1197}},
     {{-100, "--:--"}, {1005, "20:00"}, {2005, "19:59"}, {3005, "19:58"}},
     {1021, 2021, 3021}, 3100,
     {{1, Verdict::late, {}, 1005, 1021}, {2, Verdict::late, {}, 1005, 1021}, {3, Verdict::late, {}, 1005, 1021},
      {4, Verdict::wrong, "19:58"}}, 0, 0},
    // The page redraws on every other datagram: a text skipped for a later one is wrong, one
    // shown a datagram later than asked is late.
    {"ScoreEveryOtherDatagram", "scoreHome", "number", 250,
     {{0, 1}, {500, 2}, {1000, 2}, {1500, 3}, {2000, 4}, {2500, 4}},
     {{-100, "0"}, {510, "2"}, {1510, "3"}, {2510, "4"}},
     {520, 1520, 2520}, 3000,
     {{1, Verdict::wrong, "0"}, {2, Verdict::ok, {}, 10, 20}, {4, Verdict::ok, {}, 10, 20},
      {5, Verdict::late, {}, 510, 520}}, 0, 0},
    // Seconds where m:ss is asked for: no datagram asked for those texts, each on the screen.
    {"PenaltyInSeconds", "penHome1", "blank0-m:ss", 250,
     {{0, 0}, {1000, 120}, {2000, 119}, {3000, 118}},
     {{-100, "-"}, {3, ""}, {1010, "120"}, {2010, "119"}, {3010, "118"}},
     {20, 1026, 2026, 3026}, 3100,
     {{1, Verdict::ok, {}, 3, 20}, {2, Verdict::wrong, "120"}, {3, Verdict::wrong, "119"}, {4, Verdict::wrong, "118"}}, 3, 0},
    // Gone at the deadline: missing, even when the text shows later.
    {"ElementDisappears", "scoreHome", "number", 250,
     {{0, 1}, {1000, 2}, {2000, 3}},
     {{-100, "0"}, {5, "1"}, {500, {}}, {1500, "2"}, {2100, {}}},
     {20, 1520}, 3000,
     {{1, Verdict::ok, {}, 5, 20}, {2, Verdict::missing, {}}, {3, Verdict::missing, {}}}, 0, 0},
    // A later datagram's text came first; the element is gone by the deadline.
    {"LaterTextThenGone", "scoreHome", "number", 250,
     {{0, 1}, {100, 2}},
     {{-100, "0"}, {150, "2"}, {200, {}}},
     {}, 1000,
     {{1, Verdict::wrong, {}}, {2, Verdict::ok, {}, 50}}, 0, 0},
    // There before the datagram left, from no datagram: the page's own text before the feed
    // started, and one ahead of its datagram (a flicker on the screen), are no evidence.
    {"ThereBeforeAnyDatagramAskedForIt", "scoreHome", "number", 250,
     {{0, 2}, {1000, 3}},
     {{-100, "2"}, {900, "3"}},
     {16, 916, 1016}, 2000,
     {{1, Verdict::wrong, "2"}, {2, Verdict::wrong, "3"}}, 1, 0},
    // A score corrected before the page drew it: the page never left "1", which datagram 1 asked
    // for, so datagram 3's "1" was there already: right, with no times.
    {"ThereAlreadyFromAnEarlierDatagram", "scoreHome", "number", 250,
     {{0, 1}, {1000, 2}, {1010, 1}},
     {{-100, "0"}, {5, "1"}},
     {20}, 2000,
     {{1, Verdict::ok, {}, 5, 20}, {2, Verdict::wrong, "1"}, {3, Verdict::ok, {}}}, 0, 0},
    // A later datagram's text shown before that datagram left is no verdict yet, only a flicker,
    // here with no frame to show it.
    {"TextAheadOfItsDatagram", "scoreHome", "number", 250,
     {{0, 1}, {1000, 2}},
     {{-100, "0"}, {100, "2"}, {300, "1"}, {1005, "2"}},
     {}, 2000,
     {{1, Verdict::late, {}, 300}, {2, Verdict::ok, {}, 5}}, 0, 1},
    // The first text seen came after the first datagram left.
    {"PageSeenOnlyAfterTheFirstDatagram", "scoreHome", "number", 250,
     {{0, 1}, {1000, 2}},
     {{20, "1"}, {1010, "2"}},
     {}, 2000,
     {{1, Verdict::ok, {}, 20}, {2, Verdict::ok, {}, 10}}, 0, 0},
    // Datagram 2 judges nothing, and 3 changes nothing since 1.
    {"DatagramNotAState", "scoreHome", "number", 250,
     {{0, 2}, {1000, {}}, {2000, 2}, {3000, 3}},
     {{-100, "0"}, {5, "2"}, {3005, "3"}},
     {16, 3016}, 4000,
     {{1, Verdict::ok, {}, 5, 16}, {4, Verdict::ok, {}, 5, 16}}, 0, 0},
    // Stepping back to an older text is a flicker; texts before the first datagram are not.
    {"PageStepsBack", "scoreHome", "number", 250,
     {{0, 1}, {1000, 2}, {2000, 3}},
     {{-200, "--"}, {-100, "0"}, {5, "1"}, {1005, "2"}, {1500, "1"}, {1600, "2"}, {2005, "3"}},
     {1520}, 3000,
     {{1, Verdict::ok, {}, 5}, {2, Verdict::ok, {}, 5, 520}, {3, Verdict::ok, {}, 5}}, 1, 0},
    // "NaN" for a millisecond before the right text, with no rendering between: transient.
    {"TransientBetweenFrames", "scoreHome", "number", 250,
     {{0, 1}, {1000, 2}},
     {{-100, "0"}, {5, "1"}, {1003, "NaN"}, {1004, "2"}},
     {20, 1010, 1020}, 2000,
     {{1, Verdict::ok, {}, 5, 20}, {2, Verdict::ok, {}, 4, 10}}, 0, 1},
    // "NaN" for 50 ms, with a frame presented while it was there: visible.
    {"FlickerOnTheScreen", "scoreHome", "number", 250,
     {{0, 1}, {1000, 2}},
     {{-100, "0"}, {5, "1"}, {1003, "NaN"}, {1053, "2"}},
     {20, 1015, 1060}, 2000,
     {{1, Verdict::ok, {}, 5, 20}, {2, Verdict::ok, {}, 53, 60}}, 1, 0},
    // The only frame while it was there came sooner after it than a rendering takes to be
    // presented: it showed the text before.
    {"FrameTooSoonAfterTheText", "scoreHome", "number", 250,
     {{0, 1}, {1000, 2}},
     {{-100, "0"}, {5, "1"}, {1003, "NaN"}, {1053, "2"}},
     {20, 1008, 1060}, 2000,
     {{1, Verdict::ok, {}, 5, 20}, {2, Verdict::ok, {}, 53, 60}}, 0, 1},
    // The page shows the priming, sent twice, from the second, then the scenario; its own
    // starting text was already the first datagram's.
    {"PrimingFollowed", "scoreHome", "number", 250,
     {{0, 2}, {1000, 3}},
     {{-3000, "2"}, {-995, "9"}, {5, "2"}, {1005, "3"}},
     {-980, 20, 1020}, 2000,
     {{0, Verdict::ok, {}, 5, 20}, {1, Verdict::ok, {}, 5, 20}, {2, Verdict::ok, {}, 5, 20}}, 0, 0,
     {-2000, -1000}, 9},
    // A page that never takes the feed: its starting text is the first datagram's, and none of
    // it counts.
    {"PageNeverFollows", "scoreHome", "number", 250,
     {{0, 2}, {1000, 3}},
     {{-3000, "2"}},
     {-2980}, 2000,
     {{0, Verdict::wrong, "2"}, {1, Verdict::wrong, "2"}, {2, Verdict::wrong, "2"}}, 0, 0,
     {-2000, -1000}, 9},
    // The priming shown only after the scenario started: the member does not follow the feed.
    {"PrimingShownTooLate", "scoreHome", "number", 250,
     {{0, 2}},
     {{-3000, "0"}, {3, "9"}, {10, "2"}},
     {}, 1000,
     {{0, Verdict::wrong, "0"}, {1, Verdict::ok, {}, 10}}, 0, 0,
     {-2000}, 9},
};

// Failures name the case, not its bytes.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class JudgementRules : public ::testing::TestWithParam<RuleCase> {
protected:
    Judgement make() const {
        const RuleCase& c = GetParam();
        return Judgement({{c.member, std::get<Format>(read_format(c.format))}}, milliseconds(c.deadlineMs));
    }

    std::string priming_bytes() const { return datagram_with(GetParam().member, GetParam().primingValue); }

    std::string bytes(const Sent& sent) const {
        return sent.value ? datagram_with(GetParam().member, *sent.value) : std::string(kNotAState);
    }

    // Each datagram once, in order, with its bytes; the verdicts as the case expects them.
    void check(const std::vector<DatagramVerdicts>& settled, const Judgement& judgement) const {
        const RuleCase& c = GetParam();
        const bool primed = !c.primed.empty();
        ASSERT_EQ(settled.size(), c.sent.size() + (primed ? 1 : 0));
        std::vector<std::pair<std::size_t, MemberVerdict>> verdicts;
        for (std::size_t i = 0; i < settled.size(); ++i) {
            const std::size_t number = primed ? i : i + 1;
            EXPECT_EQ(settled[i].datagram, number);
            EXPECT_EQ(settled[i].priming, number == 0);
            EXPECT_EQ(settled[i].bytes, number == 0 ? priming_bytes() : bytes(c.sent[number - 1]));
            for (const MemberVerdict& v : settled[i].members) verdicts.emplace_back(settled[i].datagram, v);
        }
        const Format format = std::get<Format>(read_format(c.format));
        std::vector<std::pair<std::size_t, MemberVerdict>> expected;
        for (const Expected& e : c.verdicts) {
            const std::string text =
                formatted(format, e.datagram == 0 ? c.primingValue : *c.sent[e.datagram - 1].value);
            const bool shownRight = e.verdict == Verdict::ok || e.verdict == Verdict::late;
            expected.emplace_back(
                e.datagram, MemberVerdict{c.member, e.verdict, text, shownRight ? text : e.shown, e.domMs, e.screenMs});
        }
        EXPECT_EQ(verdicts, expected);
        // The priming's verdict says whether the member follows; the counts are the match's.
        const auto priming = std::find_if(c.verdicts.begin(), c.verdicts.end(), [](const Expected& e) { return e.datagram == 0; });
        const std::size_t judged = c.verdicts.size() - (priming != c.verdicts.end() ? 1 : 0);
        const auto expectedCount = [&](Verdict verdict) {
            return static_cast<std::size_t>(std::count_if(c.verdicts.begin(), c.verdicts.end(), [&](const Expected& e) {
                return e.datagram > 0 && e.verdict == verdict;
            }));
        };

        const Summary summary = judgement.summary();
        ASSERT_EQ(summary.members.size(), 1u);
        const MemberSummary& member = summary.members[0];
        EXPECT_EQ(summary.datagrams, c.sent.size());
        EXPECT_EQ(member.judged, judged);
        EXPECT_EQ(member.priming.has_value(), primed);
        if (member.priming) {
            EXPECT_EQ(member.priming->verdict, priming->verdict);
        }
        EXPECT_EQ(std::tie(member.ok, member.late, member.wrong, member.missing),
                  std::make_tuple(expectedCount(Verdict::ok), expectedCount(Verdict::late),
                                  expectedCount(Verdict::wrong), expectedCount(Verdict::missing)));
        EXPECT_EQ(member.flicker, c.flicker);
        EXPECT_EQ(member.transient, c.transient);
        EXPECT_EQ(member.flickers.size(), c.flicker);
        std::vector<std::size_t> faults, faultsExpected;
        for (const auto& fault : member.faults) faults.push_back(fault.first);
        for (const Expected& e : c.verdicts)
            if (e.datagram > 0 && e.verdict != Verdict::ok) faultsExpected.push_back(e.datagram);
        EXPECT_EQ(faults, faultsExpected);
    }
};

TEST_P(JudgementRules, JudgedAtTheEnd) {
    const RuleCase& c = GetParam();
    Judgement judgement = make();
    for (const int at : c.primed) judgement.primed(at_ms(at), priming_bytes());
    for (const Sent& sent : c.sent) judgement.departed(at_ms(sent.ms), bytes(sent));
    for (const PageText& text : c.page) judgement.observed(0, at_ms(text.ms), text.text);
    for (const int frame : c.frames) judgement.presented(at_ms(frame));
    check(judgement.finish(at_ms(c.endMs)), judgement);
}

// Settled millisecond by millisecond as the run goes, the verdicts are the same: none is
// settled before what decides it has been handed in.
TEST_P(JudgementRules, SettledAsTheRunGoes) {
    const RuleCase& c = GetParam();
    Judgement judgement = make();
    std::size_t primed = 0, sent = 0, page = 0, frame = 0;
    std::vector<DatagramVerdicts> settled;
    for (int now = c.page.front().ms; now <= c.endMs; ++now) {
        for (; primed < c.primed.size() && c.primed[primed] <= now; ++primed)
            judgement.primed(at_ms(c.primed[primed]), priming_bytes());
        for (; sent < c.sent.size() && c.sent[sent].ms <= now; ++sent)
            judgement.departed(at_ms(c.sent[sent].ms), bytes(c.sent[sent]));
        for (; page < c.page.size() && c.page[page].ms <= now; ++page)
            judgement.observed(0, at_ms(c.page[page].ms), c.page[page].text);
        for (; frame < c.frames.size() && c.frames[frame] <= now; ++frame) judgement.presented(at_ms(c.frames[frame]));
        for (DatagramVerdicts& verdicts : judgement.settle(at_ms(now))) settled.push_back(std::move(verdicts));
    }
    for (DatagramVerdicts& verdicts : judgement.finish(at_ms(c.endMs))) settled.push_back(std::move(verdicts));
    check(settled, judgement);
}

INSTANTIATE_TEST_SUITE_P(Cases, JudgementRules, ::testing::ValuesIn(kRuleCases),
                         [](const ::testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

std::vector<std::size_t> numbers(const std::vector<DatagramVerdicts>& settled) {
    std::vector<std::size_t> numbers;
    for (const DatagramVerdicts& verdicts : settled) numbers.push_back(verdicts.datagram);
    return numbers;
}

TEST(JudgementSettle, GivesEachDatagramOnceInOrderWhenItsVerdictsAreSettled) {
    Judgement judgement({{"scoreHome", default_format("scoreHome")}}, milliseconds(250));
    judgement.observed(0, at_ms(-50), "0");
    judgement.departed(at_ms(0), datagram_with("scoreHome", 1));
    judgement.observed(0, at_ms(40), "1");
    EXPECT_TRUE(judgement.settle(at_ms(30)).empty()) << "the text shows after `through`";
    EXPECT_TRUE(judgement.settle(at_ms(50)).empty()) << "waiting for a frame";
    judgement.presented(at_ms(56));
    const auto first = judgement.settle(at_ms(56));
    ASSERT_EQ(numbers(first), std::vector<std::size_t>{1});
    ASSERT_EQ(first[0].members.size(), 1u);
    EXPECT_EQ(first[0].members[0].screenMs, 56.0);
    EXPECT_TRUE(judgement.settle(at_ms(60)).empty()) << "each once";

    // Shown without a frame within kFrameWait: settled without one, and the datagram after it
    // (not a state, settled as it left) waits for it.
    judgement.departed(at_ms(1000), datagram_with("scoreHome", 2));
    judgement.observed(0, at_ms(1100), "2");
    judgement.departed(at_ms(2000), kNotAState);
    judgement.presented(at_ms(2150));  // handed in early, and too late to count
    EXPECT_TRUE(judgement.settle(at_ms(2099)).empty());
    const auto second = judgement.settle(at_ms(2100));
    ASSERT_EQ(numbers(second), (std::vector<std::size_t>{2, 3}));
    EXPECT_EQ(second[0].members[0].verdict, Verdict::ok);
    EXPECT_EQ(second[0].members[0].screenMs, std::nullopt);
    EXPECT_TRUE(second[1].members.empty());

    // Wrong at once, but what it shows is known only at the deadline.
    judgement.departed(at_ms(3000), datagram_with("scoreHome", 4));
    judgement.departed(at_ms(3100), datagram_with("scoreHome", 5));
    judgement.observed(0, at_ms(3110), "5");
    judgement.presented(at_ms(3120));
    EXPECT_TRUE(judgement.settle(at_ms(3200)).empty());
    judgement.observed(0, at_ms(3240), "6");
    const auto third = judgement.settle(at_ms(3250));
    ASSERT_EQ(numbers(third), (std::vector<std::size_t>{4, 5}));
    EXPECT_EQ(third[0].members[0].verdict, Verdict::wrong);
    EXPECT_EQ(third[0].members[0].shown, "6");
    EXPECT_EQ(third[1].members[0].verdict, Verdict::ok);
    EXPECT_EQ(third[1].members[0].screenMs, 20.0);

    // The last one never shown: finish settles it as of the end, before its deadline.
    judgement.departed(at_ms(4000), datagram_with("scoreHome", 7));
    EXPECT_TRUE(judgement.settle(at_ms(4100)).empty());
    const auto rest = judgement.finish(at_ms(4100));
    ASSERT_EQ(numbers(rest), std::vector<std::size_t>{6});
    EXPECT_EQ(rest[0].members[0].verdict, Verdict::wrong);
    EXPECT_EQ(rest[0].members[0].shown, "6");
    EXPECT_TRUE(judgement.finish(at_ms(4100)).empty());

    const Summary summary = judgement.summary();
    EXPECT_EQ(summary.datagrams, 6u);
    EXPECT_EQ(summary.members[0].domMs, (std::vector<double>{40, 100, 10}));
    EXPECT_EQ(summary.members[0].screenMs, (std::vector<double>{56, 20}));
    // "6" at 3240 was asked for by no datagram that had left, and no frame presented it.
    EXPECT_EQ(summary.members[0].flicker, 0u);
    EXPECT_EQ(summary.members[0].transient, 1u);
}

// A page stuck on a text no datagram asked for holds the lines up no longer than kLongestLate
// past the deadline: then the datagram is wrong, and those after it are settled as usual.
TEST(JudgementSettle, ATextNeverShownIsWrongOnceLongPastItsDeadline) {
    Judgement judgement({{"penHome1", default_format("penHome1")}}, milliseconds(500));
    judgement.observed(0, at_ms(-50), "");
    judgement.departed(at_ms(0), datagram_with("penHome1", 120));
    judgement.observed(0, at_ms(5), "120");
    judgement.departed(at_ms(1000), datagram_with("penHome1", 119));
    judgement.observed(0, at_ms(1005), "119");
    const auto giveUp = milliseconds(500) + Judgement::kLongestLate;
    EXPECT_TRUE(judgement.settle(at_ms(0) + giveUp - milliseconds(1)).empty());
    const auto first = judgement.settle(at_ms(0) + giveUp);
    ASSERT_EQ(numbers(first), std::vector<std::size_t>{1});
    EXPECT_EQ(first[0].members[0].verdict, Verdict::wrong);
    EXPECT_EQ(first[0].members[0].shown, "120");
    const auto second = judgement.settle(at_ms(1000) + giveUp);
    ASSERT_EQ(numbers(second), std::vector<std::size_t>{2});
    EXPECT_EQ(second[0].members[0].shown, "119");
}

TEST(JudgementSettle, FirstStateJudgesEveryMemberInTheFeedsOrderLaterOnlyWhatChanged) {
    Judgement judgement({{"scoreHome", default_format("scoreHome")}, {"mainClock", default_format("mainClock")}},
                        milliseconds(250));
    judgement.departed(at_ms(0), datagram_with("scoreHome", 2));
    judgement.observed(0, at_ms(5), "2");
    judgement.observed(1, at_ms(5), "20:00");
    judgement.departed(at_ms(1000), datagram_with("scoreHome", 3));
    judgement.observed(0, at_ms(1010), "3");
    const auto settled = judgement.finish(at_ms(2000));
    ASSERT_EQ(settled.size(), 2u);
    ASSERT_EQ(settled[0].members.size(), 2u);
    EXPECT_EQ(settled[0].members[0].member, "mainClock");
    EXPECT_EQ(settled[0].members[1].member, "scoreHome");
    ASSERT_EQ(settled[1].members.size(), 1u);
    EXPECT_EQ(settled[1].members[0].member, "scoreHome");
    EXPECT_EQ(settled[1].members[0].domMs, 10.0);
    const Summary summary = judgement.summary();
    ASSERT_EQ(summary.members.size(), 2u);
    EXPECT_EQ(summary.members[0].member, "mainClock");
    EXPECT_EQ(summary.members[0].judged, 1u);
    EXPECT_EQ(summary.members[1].judged, 2u);
}

// The judge sends the priming again until every member shows it; a member that shows it only
// before the priming was first sent has not.
TEST(JudgementPriming, ShownOnceEveryMemberShowsItsTextAfterItWasFirstSent) {
    Judgement judgement({{"scoreHome", default_format("scoreHome")}, {"period", default_format("period")}},
                        milliseconds(250));
    judgement.observed(0, at_ms(-100), "0");
    judgement.observed(1, at_ms(-100), "3");  // the priming's text, from the page's own start
    EXPECT_FALSE(judgement.priming_shown()) << "nothing primed yet";
    GameState priming;
    priming.scoreHome = 9;
    priming.period = 3;
    judgement.primed(at_ms(0), feed::state_datagram_text(priming));
    judgement.observed(0, at_ms(5), "9");
    EXPECT_FALSE(judgement.priming_shown()) << "period showed its text only before";
    judgement.primed(at_ms(1000), feed::state_datagram_text(priming));
    judgement.observed(1, at_ms(1003), "1");
    judgement.observed(1, at_ms(1004), "3");
    EXPECT_TRUE(judgement.priming_shown());
    judgement.departed(at_ms(2000), datagram_with("scoreHome", 2));
    judgement.primed(at_ms(2500), feed::state_datagram_text(priming));  // too late: no send
    const auto settled = judgement.finish(at_ms(3000));
    ASSERT_EQ(numbers(settled), (std::vector<std::size_t>{0, 1}));
    ASSERT_EQ(settled[0].members.size(), 2u);
    // Timed from the send each answered.
    EXPECT_EQ(settled[0].members[0].member, "period");
    EXPECT_EQ(settled[0].members[0].domMs, 4.0);
    EXPECT_EQ(settled[0].members[1].domMs, 5.0);
}

TEST(Latencies, MedianAndNearestRanks) {
    EXPECT_FALSE(latencies({}));
    const auto one = latencies({7});
    ASSERT_TRUE(one);
    EXPECT_EQ(std::tie(one->median, one->p95, one->p99, one->max), std::make_tuple(7.0, 7.0, 7.0, 7.0));
    const auto four = latencies({4, 1, 3, 2});
    ASSERT_TRUE(four);
    EXPECT_EQ(std::tie(four->median, four->p95, four->p99, four->max), std::make_tuple(2.5, 4.0, 4.0, 4.0));
    std::vector<double> hundred;
    for (int i = 100; i >= 1; --i) hundred.push_back(i);
    const auto ranks = latencies(hundred);
    ASSERT_TRUE(ranks);
    EXPECT_EQ(std::tie(ranks->median, ranks->p95, ranks->p99, ranks->max), std::make_tuple(50.5, 95.0, 99.0, 100.0));
    std::vector<double> twenty(19, 1.0);
    twenty.push_back(50);
    const auto tail = latencies(twenty);
    ASSERT_TRUE(tail);
    // 95 % of 20 is 19 values: the 19th is still 1; 99 % needs all 20.
    EXPECT_EQ(std::tie(tail->p95, tail->p99), std::make_tuple(1.0, 50.0));
}

}  // namespace
}  // namespace tallyvane::judge
