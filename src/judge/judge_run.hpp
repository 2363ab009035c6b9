#pragma once

#include "companion/companion_console.hpp"
#include "companion/destination.hpp"
#include "judge/clock_offset.hpp"
#include "judge/command_line.hpp"
#include "judge/exit_status.hpp"
#include "judge/judgement.hpp"
#include "judge/page_session.hpp"
#include "judge/run_stop.hpp"
#include "play/playback.hpp"
#include "play/player.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tallyvane::judge {

// A run of the judge: the page in its browser, the play, and the judgement of what the page
// showed, reported as it is settled.
class JudgeRun {
public:
    // firstState: the playback's first state, for the priming (see priming_state).
    JudgeRun(boost::asio::io_context& io, const JudgeOptions& options, play::Playback& playback,
             std::optional<GameState> firstState, companion::Console& console);

    // The whole run: Chromium, the page, the play, the verdicts. Throws RunFailure.
    boost::asio::awaitable<void> run(const std::string& executable, const std::filesystem::path& directory);

    // Ctrl-C: while playing, the play ends there and what was sent is judged once the page has
    // had its deadline for the last datagram, or kAfterCtrlC if that is sooner, unless a second
    // Ctrl-C ends the wait; before playing, the run stops (kCouldNotJudge).
    void interrupt();
    // Whether Ctrl-C came, so that the judge ends at once.
    bool interrupted() const { return interrupted_; }

    int status() const { return allOk_ ? kAllOk : kNotOk; }
    // What was judged, once the run is over; nothing for a run that could not judge.
    const std::optional<Summary>& summary() const { return summary_; }
    // See PageSession::let_browser_go.
    pid_t let_browser_go() { return page_.let_browser_go(); }

private:
    void fail(RunFailure failure) {
        if (player_) player_->stop();
        stop_.fail(std::move(failure));
    }

    std::vector<JudgedMember> choose_members(const std::vector<std::string>& found);
    void start_judging(std::vector<JudgedMember> judged);
    boost::asio::awaitable<void> prime();
    boost::asio::awaitable<void> play();
    void on_seen(const PageSeen& seen);
    void report(const std::vector<DatagramVerdicts>& settled);

    boost::asio::io_context& io_;
    const JudgeOptions& options_;
    play::Playback& playback_;
    std::optional<GameState> firstState_;
    companion::Console& console_;
    std::vector<companion::Destination> destinations_;
    std::vector<MemberPlan> plans_;
    RunStop stop_;
    PageSession page_;
    std::optional<ClockOffset> offset_;
    // What the page shows per selector, until the judgement takes over.
    std::vector<std::optional<std::string>> current_;
    std::vector<std::optional<std::size_t>> judgedIndex_;  // per selector, its member in the judgement
    std::optional<Judgement> judgement_;
    std::vector<std::string> unjudged_;
    std::optional<play::Player> player_;
    bool playing_ = false;
    bool playedOut_ = false;  // every cycle of the playback went
    bool interrupted_ = false;  // Ctrl-C came
    bool ended_ = false;        // a second Ctrl-C ended the wait after the play
    bool allOk_ = false;  // every member of a run that ended passed
    std::optional<Summary> summary_;
};

}  // namespace tallyvane::judge
