/*
 * Drives one headless Chromium page over the DevTools protocol. start launches the process and
 * attaches a flattened session to a blank target. load enables the domains, installs the binding
 * and the watch script in the judge's world, and navigates. check_selectors, clock_samples and
 * start_screencast then work through that world and session, so calls must come in that order.
 * Events from DevToolsConnection pass through on_event, which keeps world_, loaded_ and
 * documentStatus_ current and hands seen texts and frame times to Handlers. Every failure ends as
 * a RunFailure or a RunStop failure; a call that fails after the pipe closed first waits briefly
 * so the reason can name how Chromium ended.
 */
#include "judge/page_session.hpp"

#include "judge/exit_status.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tallyvane::judge {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Used three times: for the first answer to Target.createTarget, for Page.navigate, and for load's
// wait for the load event.
constexpr auto kStartUp = 30s;     // for Chromium to answer, and for the page to load
constexpr auto kBrowserEnd = 1s;   // for a browser whose pipe closed to end, to say how
// tell_browser_end checks the process every 10 ms for at most kBrowserEnd, about 100 checks.
constexpr auto kBrowserPoll = 10ms;

// GCC 12 cannot compile a braced list inside a coroutine: messages are made out here.
Json object_of(const std::string& key, Json value) {
    Json object = Json::object();
    object[key] = std::move(value);
    return object;
}

// An evaluation in the judge's world of the page's document, out of the page's script's reach.
Json evaluation(const std::string& expression, const std::string& world) {
    // uniqueContextId picks the world by its unique id (world_->second) rather than its numeric
    // id.
    Json params = object_of("expression", expression);
    params["returnByValue"] = true;
    params["uniqueContextId"] = world;
    return params;
}

Json screencast_params() {
    // on_event hands on only each frame's timestamp, not its image.
    return {{"format", "jpeg"}, {"quality", 10}, {"maxWidth", 320}, {"maxHeight", 180}};
}

// The value an evaluation gave back.
Json value_of(const Json& answer) { return answer.value("result", Json::object()).value("value", Json()); }

}  // namespace

PageSession::PageSession(boost::asio::io_context& io, RunStop& stop, std::vector<ElementQuery> queries,
                         Handlers handlers)
    : io_(io), stop_(stop), queries_(std::move(queries)), handlers_(std::move(handlers)), devtools_(io) {
    // When the run fails, the connection gives up, ending pending calls with that reason.
    stop_.on_fail([this](const std::string& why) { devtools_.give_up(why); });
    devtools_.on_event([this](const std::string& method, const Json& params, const std::string& session) {
        on_event(method, params, session);
    });
    devtools_.on_closed([this](const std::string& why) { browser_gone(why); });
}

void PageSession::on_event(const std::string& method, const Json& params, const std::string& session) {
    // Events of other sessions, or any that arrive before session_ is set, are ignored. The one
    // exception is the detach of this session, which fails the run.
    if (session != session_ || session.empty()) {
        if (method == "Target.detachedFromTarget" && params.value("sessionId", std::string()) == session_ &&
            !session_.empty())
            stop_.fail({"the page was closed", kCouldNotJudge});
        return;
    }
    if (method == "Runtime.bindingCalled") {
        // Only calls from the current judge world count; calls from a destroyed context or from
        // another frame's world are dropped.
        if (params.value("name", std::string()) != kSeenBinding || !world_ ||
            params.value("executionContextId", 0) != world_->first)
            return;
        // A malformed payload hands on nothing.
        if (const auto seen = read_page_seen(params.value("payload", std::string()), queries_.size()))
            handlers_.seen(*seen);
    } else if (method == "Runtime.executionContextCreated") {
        const auto& context = params.value("context", Json::object());
        // Only the judge world of the main frame, whose id is the target's, is kept; child frames'
        // worlds are ignored.
        if (context.value("name", std::string()) == kJudgeWorld &&
            context.value("auxData", Json::object()).value("frameId", std::string()) == frameId_)
            world_.emplace(context.value("id", 0), context.value("uniqueId", std::string()));
    } else if (method == "Runtime.executionContextDestroyed") {
        // Resetting stops evaluations from being sent to a destroyed context; check_selectors and
        // clock_samples see no world.
        if (world_ && params.value("executionContextId", 0) == world_->first) world_.reset();
    } else if (method == "Runtime.executionContextsCleared") {
        world_.reset();
    } else if (method == "Page.screencastFrame") {
        // Every frame is acknowledged, since the browser waits for the ack before sending more.
        devtools_.send("Page.screencastFrameAck", {{"sessionId", params.value("sessionId", 0)}}, session_);
        const auto& metadata = params.value("metadata", Json::object());
        // The timestamp is in seconds as a double; 12.5 becomes 12.5 s past steady_clock's epoch.
        if (metadata.contains("monotonicTimestamp") && metadata["monotonicTimestamp"].is_number())
            handlers_.frame(Clock::time_point(std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(metadata["monotonicTimestamp"].get<double>()))));
    } else if (method == "Page.loadEventFired") {
        // wake ends load's current wait at once, so it sees loaded_ without waiting out the time
        // left.
        loaded_ = true;
        stop_.wake();
    } else if (method == "Network.responseReceived") {
        // Only the main frame's document responses are recorded, and a later one replaces an
        // earlier one; load checks whichever came last.
        if (params.value("type", std::string()) == "Document" && params.value("frameId", std::string()) == frameId_) {
            const auto& response = params.value("response", Json::object());
            documentStatus_ = {response.value("status", 0), response.value("statusText", std::string())};
        }
    } else if (method == "Inspector.targetCrashed") {
        stop_.fail({"the page crashed", kCouldNotJudge});
    }
}

// The browser's end of the protocol went: the browser itself, most likely, whose end, and the
// reason it gave, is the reason to give. Found out beside the run, which goes on hearing Ctrl-C.
void PageSession::browser_gone(const std::string& why) {
    // Set before anything else so call_failed knows to wait for the browser's end.
    pipeClosed_ = true;
    // Detached, so this handler returns at once; there is nothing to ask without a started
    // process.
    if (chromium_) boost::asio::co_spawn(io_, tell_browser_end(why), boost::asio::detached);
}

boost::asio::awaitable<void> PageSession::tell_browser_end(std::string why) {
    // A session exists only once attached, which decides between "during the run" and "at
    // start-up".
    const bool started = !session_.empty();
    boost::asio::steady_timer poll(io_);
    const auto until = Clock::now() + kBrowserEnd;
    auto ended = chromium_->ended();
    // Timer errors are ignored; each pass just checks the process again until it has ended or
    // kBrowserEnd has passed.
    for (; !ended && Clock::now() < until; ended = chromium_->ended()) {
        poll.expires_after(kBrowserPoll);
        boost::system::error_code ignored;
        co_await poll.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
    }
    // Still running after kBrowserEnd: the pipe's own reason is given.
    if (!ended) {
        stop_.fail({why, kCouldNotJudge});
        co_return;
    }
    const auto said = chromium_->reason();
    // The message joins the process's ending text, the phase and the reason, when it gave one.
    stop_.fail({"Chromium " + *ended + (started ? " during the run" : " at start-up") + (said ? ": " + *said : ""),
                kCouldNotJudge});
}

// A call to the browser failed: the run's failure when there is one, or the browser's end once
// it is known (within kBrowserEnd), or what the call says. Throws RunFailure.
boost::asio::awaitable<void> PageSession::call_failed(const std::string& what) {
    // The window is two poll steps longer than tell_browser_end's, so its failure is in place
    // before check runs. Each wait lasts at most the time left.
    const auto until = Clock::now() + kBrowserEnd + 2 * kBrowserPoll;
    while (pipeClosed_ && Clock::now() < until) co_await stop_.wait(until - Clock::now());
    stop_.check();
    throw RunFailure{what, kCouldNotJudge};
}

boost::asio::awaitable<Json> PageSession::call(std::string method, Json params, std::chrono::milliseconds timeout) {
    std::string failed;
    try {
        // Before start attaches, session_ is empty and calls go to the browser rather than the
        // page.
        co_return co_await devtools_.call(std::move(method), std::move(params), session_, timeout);
    } catch (const DevToolsError& error) {
        failed = error.what();
    }
    // call_failed always throws, so the co_return below only satisfies the return type.
    co_await call_failed(failed);
    co_return Json();
}

// 0 when no process was started.
pid_t PageSession::let_browser_go() { return chromium_ ? chromium_->let_go() : 0; }

boost::asio::awaitable<void> PageSession::start(const std::string& executable, const std::filesystem::path& directory) {
    try {
        // A failure to launch becomes a run that could not judge.
        chromium_.emplace(executable, directory);
    } catch (const std::runtime_error& error) {
        throw RunFailure{error.what(), kCouldNotJudge};
    }
    // The connection takes the process's pipe ends from here.
    devtools_.open(chromium_->take_commands().release(), chromium_->take_answers().release());
    std::string failed;
    try {
        // The first answer says the browser is up.
        const Json target =
            co_await devtools_.call("Target.createTarget", object_of("url", "about:blank"), std::string(), kStartUp);
        // A page's main frame has the target's id, which its document's response names before
        // the navigation is answered.
        frameId_ = target.value("targetId", std::string());
        // With flatten, the session's messages share this connection tagged with their sessionId,
        // which is what on_event's session argument compares.
        Json attach = object_of("targetId", frameId_);
        attach["flatten"] = true;
        const Json attached = co_await devtools_.call("Target.attachToTarget", std::move(attach));
        session_ = attached.value("sessionId", std::string());
        co_return;
    } catch (const DevToolsError& error) {
        failed = error.what();
    }
    // call_failed throws, so start never returns without a session.
    co_await call_failed("Chromium does not answer: " + failed);
}

boost::asio::awaitable<void> PageSession::load(const std::string& url) {
    // Enabled before navigation so the load, response and context events of the page's first
    // document arrive.
    co_await call("Page.enable");
    co_await call("Network.enable");
    co_await call("Runtime.enable");
    // The binding and the script in the judge's world alone.
    Json binding = object_of("name", kSeenBinding);
    binding["executionContextName"] = kJudgeWorld;
    // The binding exists only in contexts named kJudgeWorld, so the page's own scripts cannot call
    // it.
    co_await call("Runtime.addBinding", std::move(binding));
    Json script = object_of("source", page_watch_script(queries_));
    script["worldName"] = kJudgeWorld;
    // The script runs in each new document of the page, in its own world.
    co_await call("Page.addScriptToEvaluateOnNewDocument", std::move(script));
    const Json navigated = co_await call("Page.navigate", object_of("url", url), kStartUp);
    // A non-empty errorText means the navigation itself failed, with no document to wait for.
    if (const auto error = navigated.value("errorText", std::string()); !error.empty())
        throw RunFailure{url + " did not load: " + error, kCouldNotJudge};
    // Up to kStartUp (30 s) for Page.loadEventFired; each wait is for at most the time left.
    const auto until = Clock::now() + kStartUp;
    while (!loaded_) {
        if (Clock::now() >= until)
            throw RunFailure{url + " did not finish loading within " + std::to_string(kStartUp.count()) + " s",
                             kCouldNotJudge};
        co_await stop_.wait(until - Clock::now());
    }
    // A status of 400 or more fails, e.g. "HTTP 404 Not Found". A page whose response was never
    // seen is not checked.
    if (documentStatus_ && documentStatus_->first >= 400)
        throw RunFailure{url + " did not load: HTTP " + std::to_string(documentStatus_->first) +
                             (documentStatus_->second.empty() ? "" : " " + documentStatus_->second),
                         kCouldNotJudge};
}

boost::asio::awaitable<std::vector<std::string>> PageSession::check_selectors(const std::string& url) {
    Json found;
    // Without a world, found stays null and the size check below fails.
    if (world_)
        found = value_of(
            co_await call("Runtime.evaluate", evaluation(std::string(kCheckFunction) + "()", world_->second)));
    std::vector<std::string> checked;
    if (found.is_array())
        for (const Json& each : found)
            if (each.is_string()) checked.push_back(each.get<std::string>());
    // Any answer that is not one string per query, including a single non-string entry, fails the
    // run.
    if (checked.size() != queries_.size())
        throw RunFailure{"cannot watch " + url + ": it is not a page whose elements can be read",
                         kCouldNotJudge};
    co_return checked;
}

boost::asio::awaitable<std::vector<ClockSample>> PageSession::clock_samples(int count) {
    std::vector<ClockSample> samples;
    // Sampling stops early when the world goes, so fewer than count samples may come back.
    for (int i = 0; i < count && world_; ++i) {
        ClockSample sample;
        // Both clocks are read before and after each round trip, so the page's reading lies
        // between sent and came.
        sample.sent = Clock::now();
        sample.sentWall = std::chrono::system_clock::now();
        const Json value = value_of(co_await call(
            "Runtime.evaluate", evaluation("performance.timeOrigin + performance.now()", world_->second)));
        sample.came = Clock::now();
        sample.cameWall = std::chrono::system_clock::now();
        // A non-number answer is skipped.
        if (!value.is_number()) continue;
        sample.pageMs = value.get<double>();
        samples.push_back(sample);
    }
    co_return samples;
}

boost::asio::awaitable<void> PageSession::start_screencast() { co_await call("Page.startScreencast", screencast_params()); }

}  // namespace tallyvane::judge
