// tallyvane-judge: plays a match to a display page and says, for every datagram and member,
// whether the page showed the right text and how long after the datagram left.
#include "companion/command_line.hpp"
#include "companion/companion_console.hpp"
#include "console.hpp"
#include "judge/chromium_process.hpp"
#include "judge/command_line.hpp"
#include "judge/judge_run.hpp"
#include "judge/priming.hpp"
#include "play/play_input.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <functional>
#include <unistd.h>

namespace {

namespace asio = boost::asio;
using tallyvane::companion::kJudgeProgram;
using tallyvane::judge::JudgeRun;
using tallyvane::judge::RunFailure;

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
    const auto seed = tallyvane::play::seed_for(options.seed, playable);
    tallyvane::play::Playback playback(playable, seed, false);

    int status = 0;
    tallyvane::companion::Console console;
    try {
        tallyvane::judge::TemporaryDirectory directory;
        asio::io_context io;
        JudgeRun run(io, options, playback, tallyvane::judge::first_state(playable, seed), console);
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
