/*
 * Drives one judging run against a page in Chromium: start the browser, load the URL, find the
 * members' elements, measure the page's clock offset, then prime, play the scenario and print the
 * summary. Texts the page reports arrive through on_seen at any time; current_ keeps the latest
 * per plan, and once judgement_ exists they are converted with offset_ and passed on as
 * observations. The player's callbacks, the page and interrupt all wake the shared stop_, and the
 * flags playing_, playedOut_, interrupted_ and ended_ tell prime, play and interrupt which stage
 * the run is in.
 */
#include "judge/judge_run.hpp"

#include "companion/command_line.hpp"
#include "judge/judge_report.hpp"
#include "judge/priming.hpp"

#include <algorithm>

namespace tallyvane::judge {
namespace {

using companion::kJudgeProgram;
using namespace std::chrono_literals;

constexpr auto kPrimeEvery = 1s;     // the priming sent again until every member shows it
constexpr auto kPrimeLongest = 10s;  // but no longer
constexpr auto kAfterPriming = 1s;   // before the scenario's first datagram
constexpr auto kRunGrace = 1s;       // after the deadline of the last datagram, for late texts
// How often waits wake to settle verdicts and to recheck whether the run should end.
constexpr auto kSettleEvery = 100ms;
constexpr auto kInFlight = 250ms;    // what the page saw reaches the judge within this
constexpr auto kAfterCtrlC = 200ms;  // the longest wait after Ctrl-C, so that the judge ends within 0.5 s
constexpr int kClockSamples = 20;

// Where the members' elements are looked for, in order: a default id inside shadow roots too.
std::vector<ElementQuery> queries_of(const std::vector<MemberPlan>& plans) {
    std::vector<ElementQuery> queries;
    // The second field is true only for members with no selector of their own.
    for (const auto& plan : plans) queries.push_back({selector_parts(plan.selector), !plan.given});
    return queries;
}

}  // namespace

JudgeRun::JudgeRun(boost::asio::io_context& io, const JudgeOptions& options, play::Playback& playback,
                   std::optional<GameState> firstState, companion::Console& console)
    : io_(io),
      options_(options),
      playback_(playback),
      firstState_(firstState),
      console_(console),
      destinations_(companion::destinations_of(options.destinations)),
      plans_(member_plans(options)),
      stop_(io),
      page_(io, stop_, queries_of(plans_),
            {[this](const PageSeen& seen) { on_seen(seen); },
             [this](Clock::time_point at) {
                 if (judgement_) judgement_->presented(at);
             }}) {
    // One slot per plan, indexed like plans_, found and the selector numbers in PageSeen.
    current_.resize(plans_.size());
}

void JudgeRun::interrupt() {
    interrupted_ = true;
    // Stages of an interrupt: before playing the run fails; while playing the player stops and
    // play() begins its shortened end; a further one ends the loop at once.
    if (!playing_) {
        fail({"stopped before the page was judged", kCouldNotJudge});
    } else if (!playedOut_) {
        player_->stop();
        playedOut_ = true;
    } else {
        ended_ = true;
    }
    // Wakes whichever wait is running so the changed flags are seen without waiting out a slice.
    stop_.wake();
}

void JudgeRun::on_seen(const PageSeen& seen) {
    // Until the judgement starts only the latest texts matter.
    const Clock::time_point at = judgement_ ? offset_->to_judge(seen.pageMs) : Clock::time_point{};
    for (const auto& [selector, text] : seen.texts) {
        current_[selector] = text;
        // Texts of unjudged members are kept in current_ but never judged.
        if (judgement_ && judgedIndex_[selector]) judgement_->observed(*judgedIndex_[selector], at, text);
    }
}

// The members the page has elements for; the others are unjudged.
std::vector<JudgedMember> JudgeRun::choose_members(const std::vector<std::string>& found) {
    std::vector<JudgedMember> judged;
    judgedIndex_.assign(plans_.size(), std::nullopt);
    for (std::size_t i = 0; i < plans_.size(); ++i) {
        const auto& plan = plans_[i];
        // check_selectors answers per plan: "bad" for an invalid selector, "none" for no match.
        if (found[i] == "bad")
            throw RunFailure{"--field " + plan.member + ": " + nlohmann::json(plan.selector).dump() +
                                 " is not a CSS selector",
                             kBadCommandLine};
        // A selector given with --field that matches nothing is a command-line fault; a default id
        // that matches nothing only leaves the member unjudged.
        if (found[i] == "none" && plan.given)
            throw RunFailure{"--field " + plan.member + ": " + nlohmann::json(plan.selector).dump() +
                                 " matches nothing on " + options_.url,
                             kBadCommandLine};
        if (found[i] == "none") {
            unjudged_.push_back(plan.member);
            continue;
        }
        // Maps the plan's index to its index among the judged members.
        judgedIndex_[i] = judged.size();
        judged.push_back({plan.member, plan.format});
    }
    if (judged.empty())
        throw RunFailure{"no element on " + options_.url +
                             " has the id of a member of the feed: say which shows which with --field",
                         kBadCommandLine};
    return judged;
}

void JudgeRun::start_judging(std::vector<JudgedMember> judged) {
    judgement_.emplace(std::move(judged), options_.deadline);
    const auto now = Clock::now();
    // Seeds the judgement with the texts shown before it started, stamped as seen now.
    for (std::size_t i = 0; i < plans_.size(); ++i)
        if (judgedIndex_[i]) judgement_->observed(*judgedIndex_[i], now, current_[i]);
}

void JudgeRun::report(const std::vector<DatagramVerdicts>& settled) {
    if (options_.quiet) return;
    for (const auto& verdicts : settled)
        console_.out.line(options_.json ? datagram_json(verdicts)
                                        : datagram_line(verdicts));
}

// The priming, made beside what the page shows now, sent again every kPrimeEvery until every
// member shows it, for kPrimeLongest at most; the scenario kAfterPriming later.
boost::asio::awaitable<void> JudgeRun::prime() {
    ShownTexts shown;
    std::vector<JudgedMember> formats;
    for (std::size_t i = 0; i < plans_.size(); ++i) {
        formats.push_back({plans_[i].member, plans_[i].format});
        if (current_[i]) shown[plans_[i].member] = *current_[i];
    }
    // Built from the formats of every plan, judged or not, and the texts shown now.
    const std::string priming = priming_datagram(firstState_, formats, shown);
    player_.emplace(
        io_, kJudgeProgram, playback_, destinations_, options_.speed, console_,
        [this](const std::string& datagram, Clock::time_point left) { judgement_->departed(left, datagram); },
        [this] {
            playedOut_ = true;
            stop_.wake();
        });
    const auto until = Clock::now() + kPrimeLongest;
    // Each pass sends the priming once; send_now may give no departure time, and then nothing is
    // recorded as primed.
    while (Clock::now() < until && !judgement_->priming_shown()) {
        if (const auto left = player_->send_now(priming)) judgement_->primed(*left, priming);
        const auto next = std::min(Clock::now() + kPrimeEvery, until);
        // Waits in slices of at most kSettleEvery so an early priming_shown ends the resending at
        // once.
        while (Clock::now() < next && !judgement_->priming_shown())
            co_await stop_.wait(std::min<Clock::duration>(kSettleEvery, next - Clock::now()));
    }
    co_await stop_.wait(kAfterPriming);
    // Settles only up to kInFlight ago, so texts still on their way count toward the datagrams
    // they answer.
    report(judgement_->settle(Clock::now() - kInFlight));
}

// With the player prime() made.
boost::asio::awaitable<void> JudgeRun::play() {
    playing_ = true;
    player_->start();
    // Once played out, late texts of the last datagrams still count up to the end.
    std::optional<Clock::time_point> end;
    while (!ended_ && (!end || Clock::now() < *end)) {
        if (playedOut_ && !end) {
            const Clock::duration wait = options_.deadline + kRunGrace;
            // E.g. a 500 ms deadline ends the run 1.5 s after playing out; after Ctrl-C, min(1.5
            // s, 200 ms) = 200 ms.
            end = Clock::now() + (interrupted_ ? std::min<Clock::duration>(wait, kAfterCtrlC) : wait);
        }
        co_await stop_.wait(end ? std::min<Clock::duration>(kSettleEvery, *end - Clock::now()) : kSettleEvery);
        report(judgement_->settle(Clock::now() - kInFlight));
    }
    player_->tell_hold_up();
    playing_ = false;
    // Judges whatever is left as of now.
    report(judgement_->finish(Clock::now()));
}

boost::asio::awaitable<void> JudgeRun::run(const std::string& executable, const std::filesystem::path& directory) {
    if (runs_without_sandbox())
        console_.err.line(std::string(kJudgeProgram) + ": running as root: Chromium runs without its sandbox");
    co_await page_.start(executable, directory);
    co_await page_.load(options_.url);
    auto judged = choose_members(co_await page_.check_selectors(options_.url));
    offset_ = ClockOffset::of(co_await page_.clock_samples(kClockSamples));
    if (!offset_) throw RunFailure{"cannot read the clock of " + options_.url, kCouldNotJudge};
    start_judging(std::move(judged));
    // Frames presented before the judgement existed would be dropped by the check in the
    // constructor's callback.
    co_await page_.start_screencast();
    co_await prime();
    co_await play();

    auto summary = judgement_->summary();
    // Only judged members decide allOk_; unjudged ones neither pass nor fail it.
    allOk_ = std::all_of(summary.members.begin(), summary.members.end(), [this](const MemberSummary& member) {
        return member_passed(member, options_.allowFlicker);
    });
    summary.allowFlicker = options_.allowFlicker;
    summary.offsetMs = offset_->offset_ms();
    summary.offsetUncertaintyMs = offset_->uncertainty_ms();
    summary.unjudged = unjudged_;
    if (options_.json) {
        console_.out.line(summary_json(summary));
    } else {
        for (const auto& line : summary_lines(summary)) console_.out.line(line);
    }
    // Verdicts on a page that got no datagram say nothing of it.
    if (player_->reached_nobody()) throw RunFailure{"no datagram reached any destination", kCouldNotJudge};
    summary_ = std::move(summary);
}

}  // namespace tallyvane::judge
