#pragma once

#include "judge/member_format.hpp"

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallyvane::judge {

using Clock = std::chrono::steady_clock;

// A member the page shows, and how.
struct JudgedMember {
    std::string name;  // one of kMembers
    Format format;
};

enum class Verdict { ok, late, wrong, missing };
std::string_view verdict_name(Verdict verdict);  // "ok", "late", "wrong", "missing"

// One member's verdict for one datagram.
struct MemberVerdict {
    std::string member;
    Verdict verdict = Verdict::ok;
    std::string expected;
    // ok and late: the expected text; wrong: the text shown at the deadline (at the run's end
    // if that came first); missing: nothing.
    std::optional<std::string> shown;
    std::optional<double> domMs;     // departure to the first moment the DOM showed it
    std::optional<double> screenMs;  // departure to the first frame presented at or after that

    friend bool operator==(const MemberVerdict&, const MemberVerdict&) = default;
};

// The verdicts on one datagram: only for the members whose expected text it changed (all of
// them for the first state); none for a datagram that is not a state.
struct DatagramVerdicts {
    std::size_t datagram = 0;  // 1 for the scenario's first; 0 for the priming
    std::string bytes;         // the datagram as sent
    std::vector<MemberVerdict> members;
    bool priming = false;
};

struct Latencies {
    double median = 0, p95 = 0, p99 = 0, max = 0;
};
// Median (the mean of the middle two for an even count); p95 and p99 by nearest rank; nothing
// for no values.
std::optional<Latencies> latencies(std::vector<double> values);

// A text no datagram asked for, on the screen: shown afterMs after datagram `datagram` left
// (0: the priming), for forMs (nothing: still shown at the run's end).
struct Flicker {
    std::string text;
    std::size_t datagram = 0;
    double afterMs = 0;
    std::optional<double> forMs;

    friend bool operator==(const Flicker&, const Flicker&) = default;
};

struct MemberSummary {
    std::string member;
    std::size_t judged = 0, ok = 0, late = 0, wrong = 0, missing = 0;
    // The priming's verdict: ok when the element showed the priming text after it was first
    // sent and before the scenario's first datagram left; else the member does not follow the
    // feed, and `shown` is the text it kept showing. Nothing when no priming was sent.
    std::optional<MemberVerdict> priming;
    // Texts the element showed that no datagram asked for at that point: neither the text of
    // a datagram that had left by then and was not older than the one it showed before, nor
    // the page's own texts before the first datagram (the priming) left. Each is `flicker`
    // when a frame was presented while it was in the DOM (see Judgement::kFrameLag), else
    // `transient`: the DOM held it only between two frames.
    std::size_t flicker = 0, transient = 0;
    // The first few flickering texts, for reports.
    std::vector<Flicker> flickers;
    std::vector<double> domMs, screenMs;  // of the verdicts that have them
    // The first few verdicts that are not ok, with their datagram's number, for reports.
    static constexpr std::size_t kFaultsKept = 10;
    std::vector<std::pair<std::size_t, MemberVerdict>> faults;
};

// Whether the member followed the feed (or no priming was sent), every verdict is ok, and it
// showed no visible flicker unless that is allowed.
bool member_passed(const MemberSummary& member, bool allowFlicker);

struct Summary {
    std::size_t datagrams = 0;   // sent, the priming not counted
    double offsetMs = 0;         // the page's clock minus the judge's, as measured at start
    double offsetUncertaintyMs = 0;  // half the round trip of that measurement
    std::vector<MemberSummary> members;   // the judged, in kMembers order
    std::vector<std::string> unjudged;    // kMembers with no element on the page, in order
    bool allowFlicker = false;            // visible flicker fails no member
};

// Judges, datagram by datagram and member by member, what a page showed against what the
// datagrams sent to it asked for. Everything is handed in with its time on the judge's
// monotonic clock; nothing here reads a clock. Per member and datagram K whose expected text E
// it changed, with L the time K left and D the deadline:
// - the verdict is settled by the first moment at or after L that the element shows E: `ok`
//   within D, `late` after it;
// - `wrong` when the element shows the text of a later datagram that has left by then (one
//   whose expected text is not E) before it shows E, or the run ends first, or L + D +
//   kLongestLate passes first;
// - `missing` when the element is gone at L + D and has not shown E by then.
// A text already on the page when K left counts only when the page showed it after the feed
// started and an earlier datagram that had left by then asked for it: `ok`, with no times,
// for it took no time after K. The page's own text, one kept from an earlier run, or one
// ahead of every datagram that asks for it is no evidence that the page follows this feed.
// The priming (datagram 0) is judged the same way, with the scenario's first departure for its
// deadline: its text must show after it was first sent.
// Texts are compared trimmed (see trimmed).
class Judgement {
public:
    Judgement(std::vector<JudgedMember> members, Clock::duration deadline);

    // The page's text of member (an index into the members given) from `at`; nothing when the
    // element is gone. In time order per member; the first is the text before the run.
    void observed(std::size_t member, Clock::time_point at, std::optional<std::string> text);
    // A frame the browser presented at `at`, in time order.
    void presented(Clock::time_point at);
    // The priming datagram left at `at`: before any departed(), as often as it is sent again.
    // It is datagram 0; the scenario's are numbered from 1.
    void primed(Clock::time_point at, std::string_view datagram);
    // Whether every member has shown its priming text since the priming was first sent, as
    // far as handed in.
    bool priming_shown() const;
    // The next datagram left at `at`. One that does not read as the tool's state is numbered
    // and judges nothing.
    void departed(Clock::time_point at, std::string_view datagram);

    // Every datagram whose verdicts are settled, once everything the page showed and presented
    // up to `through` has been handed in; in order, each once, and none after one not yet
    // settled. A verdict waits for the first frame after its DOM time up to kFrameWait.
    static constexpr std::chrono::milliseconds kFrameWait{1000};
    // A text not shown this long after its deadline, with nothing later shown either, is wrong:
    // a page stuck on a text no datagram asked for would otherwise hold every line up to the
    // run's end.
    static constexpr std::chrono::seconds kLongestLate{10};
    // A frame's time comes after the rendering it shows, by up to about this much: a text in
    // the DOM from t until t2 was on the screen when a frame was presented at f with
    // t + kFrameLag <= f <= t2, the text there from before that frame's rendering to its
    // presentation. A text held shorter than that (one task, or tasks with no rendering
    // between them) was never on the screen.
    static constexpr std::chrono::milliseconds kFrameLag{8};
    std::vector<DatagramVerdicts> settle(Clock::time_point through);
    // At the run's end (everything handed in up to `end`): the rest, settled as of `end`.
    std::vector<DatagramVerdicts> finish(Clock::time_point end);

    // The counts and latencies of every verdict settled so far; the offset and unjudged are the
    // caller's to fill in.
    Summary summary() const;

private:
    struct Shown {
        Clock::time_point at;
        std::optional<std::string> text;  // trimmed; nothing while the element is gone
    };
    struct Departure {
        Clock::time_point at;  // the first time it was sent
        std::string bytes;
        bool priming = false;
        std::vector<Clock::time_point> sent;  // the priming's sends, in order
        std::vector<std::string> expected;  // per member; none when it is not a state
        std::vector<bool> judged;           // per member: its expected text changed here
    };
    struct Tracked {
        JudgedMember member;
        std::vector<Shown> shown;  // the changes only, the first the text before the run
        // Each text with the datagrams (indexes) that asked for it, in order.
        std::map<std::string, std::vector<std::size_t>> askedBy;
        std::size_t flickerFrom = 0;   // the first change not yet looked at for flicker
        std::vector<std::size_t> unasked;  // changes to texts nobody asked for, not yet known visible or not
        std::size_t lastAsked = 0;     // number of the latest datagram whose text it showed
        // Of the next datagram to settle: the verdict once known, and the change to look at next.
        std::optional<MemberVerdict> verdict;
        std::optional<std::size_t> scanFrom;
        MemberSummary summary;
    };

    std::vector<DatagramVerdicts> settle_up_to(Clock::time_point horizon, bool runEnded);
    std::optional<MemberVerdict> judge(std::size_t member, std::size_t datagram, Clock::time_point horizon,
                                       bool runEnded);
    std::optional<MemberVerdict> judge_priming(std::size_t member, Clock::time_point horizon, bool runEnded);
    std::optional<MemberVerdict> shown_after(MemberVerdict verdict, Clock::time_point changed, Clock::time_point left,
                                             Clock::time_point horizon, bool runEnded) const;
    std::size_t number(std::size_t departure) const;
    bool asked_before(const Tracked& tracked, std::size_t datagram, const std::string& text,
                      Clock::time_point at) const;
    bool asked_later(const Tracked& tracked, std::size_t datagram, const std::string& text,
                     Clock::time_point at) const;
    void count_flicker(Tracked& tracked, Clock::time_point horizon, bool runEnded);

    std::vector<Tracked> tracked_;    // as given
    std::vector<std::size_t> order_;  // indexes into tracked_ in kMembers order
    Clock::duration deadline_;
    std::vector<Clock::time_point> frames_;
    std::vector<Departure> departures_;
    std::optional<std::size_t> lastState_;  // index of the latest state datagram
    std::size_t nextToSettle_ = 0;
};

}  // namespace tallyvane::judge
