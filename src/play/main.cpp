// tallyvane-play: plays a match to one or more displays from a scenario, a recording or the
// tool's console output, at any speed, the same every time.
#include "companion/command_line.hpp"
#include "companion/companion_console.hpp"
#include "companion/destination.hpp"
#include "console.hpp"
#include "feed/feed_cycle.hpp"
#include "play/command_line.hpp"
#include "play/play_input.hpp"
#include "play/player.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace asio = boost::asio;
using tallyvane::companion::kPlayProgram;
using tallyvane::write_line;

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);

    const auto read = tallyvane::play::read_play_command_line(argc, argv);
    if (const int* status = std::get_if<int>(&read)) return *status;
    const auto& options = std::get<tallyvane::play::PlayOptions>(read);

    const auto file = tallyvane::play::load_playable(options.file, kPlayProgram);
    if (const auto* error = std::get_if<std::string>(&file)) {
        write_line(STDERR_FILENO, *error);
        return tallyvane::companion::kBadCommandLine;
    }
    const auto& playable = std::get<tallyvane::play::Playable>(file);
    tallyvane::play::Playback playback(playable, tallyvane::play::seed_for(options.seed, playable), options.loop);

    if (options.print) {
        // The lines as the tool writes them, bytes exact, even where a datagram holds a zero byte.
        for (auto cycle = playback.next(); cycle; cycle = playback.next()) {
            if (!cycle->datagram) continue;
            const std::string line = tallyvane::feed::sent_line(*cycle->datagram) + "\n";
            std::fwrite(line.data(), 1, line.size(), stdout);
        }
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    auto destinations = tallyvane::companion::destinations_of(options.destinations);
    tallyvane::companion::Console console;
    bool reachedNobody = false;
    {
        asio::io_context io;
        // Its handlers go with it before the console is waited for: a second stop request then
        // ends the player at once.
        asio::signal_set stop(io, SIGINT, SIGTERM);
        stop.async_wait([&](boost::system::error_code, int) { io.stop(); });
        try {
            const auto sentLine = [&](const std::string& datagram, auto) {
                // As the tool's: a Sent line says that the datagram went out, here to one destination at least.
                if (!options.quiet) console.out.line(tallyvane::feed::sent_line(datagram));
            };
            tallyvane::play::Player player(io, kPlayProgram, playback, destinations, options.speed, console,
                                           sentLine, [&] { io.stop(); });
            player.start();
            io.run();
            player.tell_hold_up();
            reachedNobody = player.reached_nobody();
        } catch (const boost::system::system_error& error) {
            return console.cannot_send(kPlayProgram, error);
        }
    }
    console.finish();
    if (reachedNobody) {
        write_line(STDERR_FILENO, std::string(kPlayProgram) + ": no datagram reached any destination");
        return 1;
    }
    return 0;
}
