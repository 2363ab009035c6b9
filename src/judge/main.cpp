// tallyvane-judge: plays a match to a display page and says, for every datagram and member,
// whether the page showed the right text and how long after the datagram left.
#include "companion/command_line.hpp"
#include "companion/companion_console.hpp"
#include "console.hpp"
#include "judge/chromium_process.hpp"
#include "judge/command_line.hpp"
#include "judge/exit_status.hpp"
#include "judge/judge_report.hpp"
#include "judge/judge_run.hpp"
#include "judge/priming.hpp"
#include "play/play_input.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <fstream>
#include <functional>
#include <unistd.h>

namespace {

namespace asio = boost::asio;
using tallyvane::companion::kJudgeProgram;
using tallyvane::judge::JudgeRun;
using tallyvane::judge::kBadCommandLine;
using tallyvane::judge::kCouldNotJudge;
using tallyvane::judge::RunFailure;

// Writes the JUnit report, if asked for, on every way out: the verdicts, or the one test case
// in error with the line that says why there are none. Gives the line that says why it cannot.
std::optional<std::string> write_junit(const tallyvane::judge::JudgeOptions& options,
                                       const std::optional<tallyvane::judge::Summary>& summary,
                                       const std::string& failure) {
    if (!options.junit) return std::nullopt;
    std::ofstream file(*options.junit, std::ios::binary | std::ios::trunc);
    file << (summary ? tallyvane::judge::junit_report(*summary, options.url)
                     : tallyvane::judge::junit_error_report(failure, options.url));
    file.close();
    if (!file) return "cannot write " + *options.junit;
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    const auto read = tallyvane::judge::read_judge_command_line(argc, argv);
    if (const int* status = std::get_if<int>(&read)) return *status;
    const auto& options = std::get<tallyvane::judge::JudgeOptions>(read);
    // Ends a run that never started: its line on standard error, and the report.
    const auto stop = [&](const std::string& line, int status) {
        tallyvane::write_line(STDERR_FILENO, std::string(kJudgeProgram) + ": " + line);
        if (const auto unwritten = write_junit(options, std::nullopt, line))
            tallyvane::write_line(STDERR_FILENO, std::string(kJudgeProgram) + ": " + *unwritten);
        return status;
    };

    const auto file = tallyvane::play::load_playable(options.file, kJudgeProgram);
    if (const auto* error = std::get_if<std::string>(&file))
        return stop(error->substr(error->find(": ") + 2), kBadCommandLine);  // without the program's name
    const auto executable = tallyvane::judge::find_chromium(options.chromium);
    if (!executable)
        return stop(options.chromium ? *options.chromium + " is not a program that can be run"
                                     : "no chromium on the PATH: install Debian's chromium or give --chromium PATH",
                    kCouldNotJudge);
    const auto& playable = std::get<tallyvane::play::Playable>(file);
    const auto seed = tallyvane::play::seed_for(options.seed, playable);
    tallyvane::play::Playback playback(playable, seed, false);

    int status = 0;
    std::optional<std::string> failed;
    std::optional<tallyvane::judge::Summary> summary;
    tallyvane::companion::Console console;
    try {
        asio::io_context io;
        // Heard from before the temporary directory is made, so that Ctrl-C never leaves it.
        asio::signal_set signals(io, SIGINT, SIGTERM);
        const std::string base = tallyvane::judge::temporary_base();
        tallyvane::judge::remove_left_behind(base);
        tallyvane::judge::TemporaryDirectory directory(base);
        JudgeRun run(io, options, playback, tallyvane::judge::first_state(playable, seed), console);
        // Each Ctrl-C is told to the run: the first ends the play, the second the wait after it.
        std::function<void(boost::system::error_code, int)> onStop = [&](boost::system::error_code ec, int) {
            if (ec) return;
            run.interrupt();
            signals.async_wait(onStop);
        };
        signals.async_wait(onStop);
        std::exception_ptr failure;
        asio::co_spawn(io, run.run(*executable, directory.path()), [&](std::exception_ptr error) {
            failure = error;
            signals.cancel();
            io.stop();
        });
        io.run();
        status = run.status();
        summary = run.summary();
        // Chromium's end and the directory's removal take their time: after Ctrl-C, not the
        // judge's.
        if (run.interrupted()) directory.remove_after(run.let_browser_go());
        if (failure) std::rethrow_exception(failure);
    } catch (const RunFailure& failure) {
        failed = failure.line;
        status = failure.status;
    } catch (const boost::system::system_error& error) {
        failed = std::string("cannot open a socket to send from: ") + error.code().message();
        status = kCouldNotJudge;
    } catch (const std::exception& error) {
        failed = error.what();
        status = kCouldNotJudge;
    }
    if (failed) console.err.line(std::string(kJudgeProgram) + ": " + *failed);
    if (const auto unwritten = write_junit(options, failed ? std::nullopt : summary, failed.value_or(""))) {
        console.err.line(std::string(kJudgeProgram) + ": " + *unwritten);
        status = kCouldNotJudge;
    }
    console.finish();
    return status;
}
