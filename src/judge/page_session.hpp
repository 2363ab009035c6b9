#pragma once

#include "judge/chromium_process.hpp"
#include "judge/clock_offset.hpp"
#include "judge/devtools_connection.hpp"
#include "judge/page_watch.hpp"
#include "judge/run_stop.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tallyvane::judge {

// One page in a headless Chromium of the judge's own: starts the browser, loads the page with
// the judge's watching script in it (in the judge's world: see kJudgeWorld), and hands on what the script sees and the frames the
// browser presents. Whatever ends the session (the browser gone, the page crashed or closed)
// is told to the run's RunStop; whatever stops the run ends every call to the browser at once.
// Its failures are runs that could not judge (kCouldNotJudge).
class PageSession {
public:
    struct Handlers {
        std::function<void(const PageSeen&)> seen;                      // texts that changed
        std::function<void(std::chrono::steady_clock::time_point)> frame;  // a frame presented
    };

    PageSession(boost::asio::io_context& io, RunStop& stop, std::vector<ElementQuery> queries, Handlers handlers);

    // Starts Chromium in `directory` and opens an empty page; throws RunFailure.
    boost::asio::awaitable<void> start(const std::string& executable, const std::filesystem::path& directory);
    // Loads the page with the watching script and waits for its load event; throws RunFailure.
    boost::asio::awaitable<void> load(const std::string& url);
    // Per query, what the page has for it: "found", "none" or "bad" (a part not a selector).
    boost::asio::awaitable<std::vector<std::string>> check_selectors(const std::string& url);
    // Readings of the page's clock against the judge's, one round trip each.
    boost::asio::awaitable<std::vector<ClockSample>> clock_samples(int count);
    // From here on every frame the browser presents is handed on.
    boost::asio::awaitable<void> start_screencast();
    // Kills the browser without waiting for it to go, and leaves it to whoever reaps the
    // judge's children once the judge has ended: for a judge that must end at once. Gives its
    // process (0: none).
    pid_t let_browser_go();

private:
    void on_event(const std::string& method, const nlohmann::json& params, const std::string& session);
    void browser_gone(const std::string& why);
    boost::asio::awaitable<void> tell_browser_end(std::string why);
    boost::asio::awaitable<void> call_failed(const std::string& what);
    boost::asio::awaitable<nlohmann::json> call(std::string method, nlohmann::json params = nlohmann::json::object(),
                                                std::chrono::milliseconds timeout = std::chrono::seconds(10));

    boost::asio::io_context& io_;
    RunStop& stop_;
    std::vector<ElementQuery> queries_;
    Handlers handlers_;
    std::optional<ChromiumProcess> chromium_;
    DevToolsConnection devtools_;
    bool pipeClosed_ = false;  // the browser's end of the DevTools pipes went
    std::string session_;
    std::string frameId_;
    // The judge's world in the page's current document, as Runtime.executionContextCreated
    // names it (id, unique id): a new one for each document the page loads.
    std::optional<std::pair<int, std::string>> world_;
    bool loaded_ = false;
    std::optional<std::pair<int, std::string>> documentStatus_;
};

}  // namespace tallyvane::judge
