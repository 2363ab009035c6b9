// tallyvane-judge: plays a match to a display page and says, for every datagram and member,
// whether the page showed the right text and how long after the datagram left.
#include "companion/command_line.hpp"
#include "companion/companion_console.hpp"
#include "companion/destination.hpp"
#include "console.hpp"
#include "judge/chromium_process.hpp"
#include "judge/command_line.hpp"
#include "judge/devtools_connection.hpp"
#include "judge/judge_report.hpp"
#include "judge/judgement.hpp"
#include "judge/page_watch.hpp"
#include "play/play_input.hpp"
#include "play/player.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <csignal>
#include <fstream>
#include <functional>
#include <algorithm>
#include <unistd.h>

namespace {

namespace asio = boost::asio;
using tallyvane::companion::kJudgeProgram;
using tallyvane::judge::Clock;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kStartUp = 30s;       // for Chromium to answer, and for the page to load
constexpr auto kSettle = 1s;         // for a loaded page to open its feed before the first datagram
constexpr auto kRunGrace = 1s;       // after the deadline of the last datagram, for late texts
constexpr auto kSettleEvery = 100ms;
constexpr auto kInFlight = 250ms;    // what the page saw reaches the judge within this
constexpr int kClockSamples = 20;

// Ends a run with one line and a status.
struct RunFailure {
    std::string line;
    int status;
};

// The offset between the page's clock and the judge's, from the round trip that took least.
// The page's time is its high-resolution time from its time origin, which is a wall-clock
// time: so it goes on across a reload of the page, whose performance.now() starts again.
struct ClockOffset {
    Clock::duration pageToJudge{};  // add to the page's time (as a duration) for the judge's
    double epochMs = 0;             // the page's wall clock minus the judge's, for the report
    double uncertaintyMs = 0;       // half the round trip
};

// GCC 12 cannot compile a braced list inside a coroutine: messages are made out here.
Json object_of(const std::string& key, Json value) {
    Json object = Json::object();
    object[key] = std::move(value);
    return object;
}

Json evaluation(const std::string& expression) {
    Json params = object_of("expression", expression);
    params["returnByValue"] = true;
    return params;
}

Json screencast_params() {
    return {{"format", "jpeg"}, {"quality", 10}, {"maxWidth", 320}, {"maxHeight", 180}};
}

// A time the browser gives in milliseconds as the judge's clock counts it.
Clock::duration from_ms(double ms) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms));
}

class JudgeRun {
public:
    JudgeRun(asio::io_context& io, const tallyvane::judge::JudgeOptions& options, tallyvane::play::Playback& playback,
             tallyvane::companion::Console& console)
        : io_(io),
          options_(options),
          playback_(playback),
          console_(console),
          destinations_(tallyvane::companion::destinations_of(options.destinations)),
          devtools_(io),
          wake_(io) {
        plans_ = tallyvane::judge::member_plans(options);
        for (const auto& plan : plans_) selectors_.push_back(plan.selector);
        current_.resize(plans_.size());
        devtools_.on_event([this](const std::string& method, const Json& params, const std::string& session) {
            on_event(method, params, session);
        });
        devtools_.on_closed([this](const std::string& why) { browser_gone(why); });
    }

    // The whole run: Chromium, the page, the play, the verdicts. Throws RunFailure.
    asio::awaitable<void> run(const std::string& executable, const std::filesystem::path& directory);

    // Ctrl-C: while playing, the play ends there and what was sent is judged once the page has
    // had its deadline for the last datagram, unless a second Ctrl-C ends the wait; before
    // playing, the run stops.
    void interrupt() {
        if (!playing_) {
            fail({"stopped before the page was judged", 1});
        } else if (!playedOut_) {
            player_->stop();
            playedOut_ = true;
        } else {
            ended_ = true;
        }
        wake_.cancel();
    }

    int status() const { return allOk_ ? 0 : 1; }

private:
    void fail(RunFailure failure) {
        if (!failure_) failure_ = std::move(failure);
        if (player_) player_->stop();
        wake_.cancel();
    }
    // The browser's end of the protocol went: the browser itself, most likely, whose end is
    // the reason to give.
    void browser_gone(const std::string& why) {
        const bool started = !session_.empty();
        const auto ended = chromium_ ? chromium_->ended_within(1s) : std::nullopt;
        if (!ended) return fail({why, 1});
        const std::string said = started ? std::string() : chromium_->last_log_line();
        fail({"Chromium " + *ended + (started ? " during the run" : " at start-up") + (said.empty() ? "" : ": " + said),
              started ? 1 : tallyvane::companion::kBadCommandLine});
    }
    void check() {
        if (failure_) throw *failure_;
    }
    // Waits until the time, or until something wakes the run.
    asio::awaitable<void> wait(Clock::duration time) {
        wake_.expires_after(time);
        boost::system::error_code ignored;
        co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        check();
    }
    asio::awaitable<Json> page_call(std::string method, Json params = Json::object(),
                                    std::chrono::milliseconds timeout = 10s) {
        try {
            co_return co_await devtools_.call(std::move(method), std::move(params), session_, timeout);
        } catch (const tallyvane::judge::DevToolsError& error) {
            check();
            throw RunFailure{error.what(), 1};
        }
    }

    asio::awaitable<void> start_chromium(const std::string& executable, const std::filesystem::path& directory);
    asio::awaitable<void> load_page();
    asio::awaitable<std::vector<tallyvane::judge::JudgedMember>> choose_members();
    asio::awaitable<ClockOffset> measure_offset();
    void start_judging(std::vector<tallyvane::judge::JudgedMember> judged);
    asio::awaitable<void> play();
    void on_event(const std::string& method, const Json& params, const std::string& session);
    void show_text(std::size_t selector, Clock::time_point at, std::optional<std::string> text);
    void report(const std::vector<tallyvane::judge::DatagramVerdicts>& settled);

    asio::io_context& io_;
    const tallyvane::judge::JudgeOptions& options_;
    tallyvane::play::Playback& playback_;
    tallyvane::companion::Console& console_;
    std::vector<tallyvane::companion::Destination> destinations_;
    std::vector<tallyvane::judge::MemberPlan> plans_;
    std::vector<std::string> selectors_;
    std::optional<tallyvane::judge::ChromiumProcess> chromium_;
    tallyvane::judge::DevToolsConnection devtools_;
    asio::steady_timer wake_;
    std::string session_;
    std::string frameId_;
    bool loaded_ = false;
    std::optional<std::pair<int, std::string>> documentStatus_;
    std::optional<ClockOffset> offset_;
    // What the page shows per selector, until the judgement takes over.
    std::vector<std::optional<std::string>> current_;
    std::vector<std::optional<std::size_t>> judgedIndex_;  // per selector, its member in the judgement
    std::optional<tallyvane::judge::Judgement> judgement_;
    std::vector<std::string> unjudged_;
    std::optional<tallyvane::play::Player> player_;
    bool playing_ = false;
    bool playedOut_ = false;  // every cycle of the playback went
    bool ended_ = false;      // stopped by Ctrl-C
    bool allOk_ = false;  // every verdict of a run that ended
    std::optional<RunFailure> failure_;
};

void JudgeRun::on_event(const std::string& method, const Json& params, const std::string& session) {
    if (session != session_ || session.empty()) {
        if (method == "Target.detachedFromTarget" && params.value("sessionId", std::string()) == session_ &&
            !session_.empty())
            fail({"the page was closed", 1});
        return;
    }
    if (method == "Runtime.bindingCalled") {
        if (params.value("name", std::string()) != tallyvane::judge::kSeenBinding) return;
        const auto seen = tallyvane::judge::read_page_seen(params.value("payload", std::string()), selectors_.size());
        if (!seen) return;
        // Until the judgement starts only the latest texts matter.
        Clock::time_point at{};
        if (judgement_) at = Clock::time_point(from_ms(seen->pageMs) + offset_->pageToJudge);
        for (const auto& [index, text] : seen->texts) show_text(index, at, text);
    } else if (method == "Page.screencastFrame") {
        devtools_.send("Page.screencastFrameAck", {{"sessionId", params.value("sessionId", 0)}}, session_);
        const auto& metadata = params.value("metadata", Json::object());
        if (judgement_ && metadata.contains("monotonicTimestamp") && metadata["monotonicTimestamp"].is_number())
            judgement_->presented(Clock::time_point(from_ms(metadata["monotonicTimestamp"].get<double>() * 1000)));
    } else if (method == "Page.loadEventFired") {
        loaded_ = true;
        wake_.cancel();
    } else if (method == "Network.responseReceived") {
        if (params.value("type", std::string()) == "Document" && params.value("frameId", std::string()) == frameId_) {
            const auto& response = params.value("response", Json::object());
            documentStatus_ = {response.value("status", 0), response.value("statusText", std::string())};
        }
    } else if (method == "Inspector.targetCrashed") {
        fail({"the page crashed", 1});
    }
}

void JudgeRun::show_text(std::size_t selector, Clock::time_point at, std::optional<std::string> text) {
    current_[selector] = text;
    if (judgement_ && judgedIndex_[selector]) judgement_->observed(*judgedIndex_[selector], at, std::move(text));
}

asio::awaitable<void> JudgeRun::start_chromium(const std::string& executable, const std::filesystem::path& directory) {
    try {
        chromium_.emplace(executable, directory);
    } catch (const std::runtime_error& error) {
        throw RunFailure{error.what(), tallyvane::companion::kBadCommandLine};
    }
    devtools_.open(chromium_->take_commands().release(), chromium_->take_answers().release());
    try {
        // The first answer says the browser is up.
        const Json target = co_await devtools_.call("Target.createTarget", object_of("url", "about:blank"),
                                                    std::string(), kStartUp);
        // A page's main frame has the target's id, which its document's response names before
        // the navigation is answered.
        frameId_ = target.value("targetId", std::string());
        Json attach = object_of("targetId", frameId_);
        attach["flatten"] = true;
        const Json attached = co_await devtools_.call("Target.attachToTarget", std::move(attach));
        session_ = attached.value("sessionId", std::string());
    } catch (const tallyvane::judge::DevToolsError& error) {
        check();  // the browser went: why
        throw RunFailure{std::string("Chromium does not answer: ") + error.what(),
                         tallyvane::companion::kBadCommandLine};
    }
}

asio::awaitable<void> JudgeRun::load_page() {
    const std::string& url = options_.url;
    co_await page_call("Page.enable");
    co_await page_call("Network.enable");
    co_await page_call("Runtime.enable");
    co_await page_call("Runtime.addBinding", object_of("name", tallyvane::judge::kSeenBinding));
    co_await page_call("Page.addScriptToEvaluateOnNewDocument",
                       object_of("source", tallyvane::judge::page_watch_script(selectors_)));
    const Json navigated = co_await page_call("Page.navigate", object_of("url", url), kStartUp);
    if (const auto error = navigated.value("errorText", std::string()); !error.empty())
        throw RunFailure{url + " did not load: " + error, tallyvane::companion::kBadCommandLine};
    const auto until = Clock::now() + kStartUp;
    while (!loaded_) {
        if (Clock::now() >= until)
            throw RunFailure{url + " did not finish loading within " + std::to_string(kStartUp.count()) + " s",
                             tallyvane::companion::kBadCommandLine};
        co_await wait(until - Clock::now());
    }
    if (documentStatus_ && documentStatus_->first >= 400)
        throw RunFailure{url + " did not load: HTTP " + std::to_string(documentStatus_->first) +
                             (documentStatus_->second.empty() ? "" : " " + documentStatus_->second),
                         tallyvane::companion::kBadCommandLine};
}

// The members the page has elements for; the others are unjudged.
asio::awaitable<std::vector<tallyvane::judge::JudgedMember>> JudgeRun::choose_members() {
    const Json checked = co_await page_call(
        "Runtime.evaluate", evaluation("window." + std::string(tallyvane::judge::kCheckFunction) + "()"));
    const Json found = checked.value("result", Json::object()).value("value", Json());
    if (!found.is_array() || found.size() != plans_.size())
        throw RunFailure{"cannot watch " + options_.url + ": it is not a page whose elements can be read",
                         tallyvane::companion::kBadCommandLine};
    std::vector<tallyvane::judge::JudgedMember> judged;
    judgedIndex_.assign(plans_.size(), std::nullopt);
    for (std::size_t i = 0; i < plans_.size(); ++i) {
        const auto& plan = plans_[i];
        const auto what = found[i].get<std::string>();
        if (what == "bad")
            throw RunFailure{"--field " + plan.member + ": " + Json(plan.selector).dump() + " is not a CSS selector",
                             tallyvane::companion::kBadCommandLine};
        if (what == "none" && plan.given)
            throw RunFailure{"--field " + plan.member + ": " + Json(plan.selector).dump() + " matches nothing on " +
                                 options_.url,
                             tallyvane::companion::kBadCommandLine};
        if (what == "none") {
            unjudged_.push_back(plan.member);
            continue;
        }
        judgedIndex_[i] = judged.size();
        judged.push_back({plan.member, plan.format});
    }
    if (judged.empty())
        throw RunFailure{"no element on " + options_.url +
                             " has the id of a member of the feed: say which shows which with --field",
                         tallyvane::companion::kBadCommandLine};
    co_return judged;
}

void JudgeRun::start_judging(std::vector<tallyvane::judge::JudgedMember> judged) {
    judgement_.emplace(std::move(judged), options_.deadline);
    const auto now = Clock::now();
    for (std::size_t i = 0; i < plans_.size(); ++i)
        if (judgedIndex_[i]) judgement_->observed(*judgedIndex_[i], now, current_[i]);
}

asio::awaitable<ClockOffset> JudgeRun::measure_offset() {
    ClockOffset best;
    auto bestTrip = Clock::duration::max();
    for (int sample = 0; sample < kClockSamples; ++sample) {
        const auto sent = Clock::now();
        const auto sentWall = std::chrono::system_clock::now();
        const Json answer = co_await page_call(
            "Runtime.evaluate", evaluation("performance.timeOrigin + performance.now()"));
        const auto came = Clock::now();
        const auto cameWall = std::chrono::system_clock::now();
        const Json value = answer.value("result", Json::object()).value("value", Json());
        if (!value.is_number()) continue;
        if (came - sent >= bestTrip) continue;
        bestTrip = came - sent;
        const auto middle = sent + (came - sent) / 2;
        best.pageToJudge = middle.time_since_epoch() - from_ms(value.get<double>());
        const double judgeWallMs =
            std::chrono::duration<double, std::milli>((sentWall + (cameWall - sentWall) / 2).time_since_epoch()).count();
        best.epochMs = value.get<double>() - judgeWallMs;
        best.uncertaintyMs = std::chrono::duration<double, std::milli>(bestTrip).count() / 2;
    }
    if (bestTrip == Clock::duration::max())
        throw RunFailure{"cannot read the clock of " + options_.url, 1};
    co_return best;
}

void JudgeRun::report(const std::vector<tallyvane::judge::DatagramVerdicts>& settled) {
    if (options_.quiet) return;
    for (const auto& verdicts : settled)
        console_.out.line(options_.json ? tallyvane::judge::datagram_json(verdicts)
                                        : tallyvane::judge::datagram_line(verdicts));
}

asio::awaitable<void> JudgeRun::play() {
    player_.emplace(
        io_, kJudgeProgram, playback_, destinations_, options_.speed, console_,
        [this](const std::string& datagram, Clock::time_point left) { judgement_->departed(left, datagram); },
        [this] {
            playedOut_ = true;
            wake_.cancel();
        });
    playing_ = true;
    player_->start();
    // Once played out, late texts of the last datagrams still count up to the end.
    std::optional<Clock::time_point> end;
    while (!ended_ && (!end || Clock::now() < *end)) {
        if (playedOut_ && !end) end = Clock::now() + options_.deadline + kRunGrace;
        co_await wait(end ? std::min<Clock::duration>(kSettleEvery, *end - Clock::now()) : kSettleEvery);
        report(judgement_->settle(Clock::now() - kInFlight));
    }
    player_->tell_hold_up();
    playing_ = false;
    report(judgement_->finish(Clock::now()));
}

asio::awaitable<void> JudgeRun::run(const std::string& executable, const std::filesystem::path& directory) {
    co_await start_chromium(executable, directory);
    co_await load_page();
    auto judged = co_await choose_members();
    offset_ = co_await measure_offset();
    start_judging(std::move(judged));
    co_await page_call("Page.startScreencast", screencast_params());
    co_await wait(kSettle);
    co_await play();

    auto summary = judgement_->summary();
    allOk_ = std::all_of(summary.members.begin(), summary.members.end(),
                         [](const tallyvane::judge::MemberSummary& member) { return member.ok == member.judged; });
    summary.offsetMs = offset_->epochMs;
    summary.offsetUncertaintyMs = offset_->uncertaintyMs;
    summary.unjudged = unjudged_;
    if (options_.json) {
        console_.out.line(tallyvane::judge::summary_json(summary));
    } else {
        for (const auto& line : tallyvane::judge::summary_lines(summary)) console_.out.line(line);
    }
    if (options_.junit) {
        std::ofstream file(*options_.junit, std::ios::binary | std::ios::trunc);
        file << tallyvane::judge::junit_report(summary, options_.url);
        file.close();
        if (!file) throw RunFailure{"cannot write " + *options_.junit, 1};
    }
    if (player_->reached_nobody()) throw RunFailure{"no datagram reached any destination", 1};
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    const auto read = tallyvane::judge::read_judge_command_line(argc, argv);
    if (const int* status = std::get_if<int>(&read)) return *status;
    const auto& options = std::get<tallyvane::judge::JudgeOptions>(read);
    const auto bad = [](const std::string& line) {
        tallyvane::write_line(STDERR_FILENO, std::string(kJudgeProgram) + ": " + line);
        return tallyvane::companion::kBadCommandLine;
    };

    const auto file = tallyvane::play::load_playable(options.file, kJudgeProgram);
    if (const auto* error = std::get_if<std::string>(&file)) {
        tallyvane::write_line(STDERR_FILENO, *error);
        return tallyvane::companion::kBadCommandLine;
    }
    const auto executable = tallyvane::judge::find_chromium(options.chromium);
    if (!executable)
        return bad(options.chromium ? *options.chromium + " is not a program that can be run"
                                    : "no chromium on the PATH: install Debian's chromium or give --chromium PATH");
    const auto& playable = std::get<tallyvane::play::Playable>(file);
    tallyvane::play::Playback playback(playable, tallyvane::play::seed_for(options.seed, playable), false);

    int status = 0;
    tallyvane::companion::Console console;
    try {
        tallyvane::judge::TemporaryDirectory directory;
        asio::io_context io;
        JudgeRun run(io, options, playback, console);
        asio::signal_set stop(io, SIGINT, SIGTERM);
        // Each Ctrl-C is told to the run: the first ends the play, the second the wait after it.
        std::function<void(boost::system::error_code, int)> onStop = [&](boost::system::error_code ec, int) {
            if (ec) return;
            run.interrupt();
            stop.async_wait(onStop);
        };
        stop.async_wait(onStop);
        std::exception_ptr failure;
        asio::co_spawn(io, run.run(*executable, directory.path()), [&](std::exception_ptr error) {
            failure = error;
            stop.cancel();
            io.stop();
        });
        io.run();
        status = run.status();
        if (failure) std::rethrow_exception(failure);
    } catch (const RunFailure& failure) {
        console.err.line(std::string(kJudgeProgram) + ": " + failure.line);
        status = failure.status;
    } catch (const boost::system::system_error& error) {
        status = console.cannot_send(kJudgeProgram, error);
    } catch (const std::exception& error) {
        console.err.line(std::string(kJudgeProgram) + ": " + error.what());
        status = 1;
    }
    console.finish();
    return status;
}
