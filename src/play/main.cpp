// tallyvane-play: plays a match to one or more displays from a scenario, a recording or the
// tool's console output, at any speed, the same every time.
#include "companion/command_line.hpp"
#include "companion/companion_console.hpp"
#include "companion/destination.hpp"
#include "companion/listen_address.hpp"
#include "console.hpp"
#include "feed/feed_cycle.hpp"
#include "feed/match_tick.hpp"
#include "net/datagram_socket.hpp"
#include "play/catch_up.hpp"
#include "play/command_line.hpp"
#include "play/play_file.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace {

namespace asio = boost::asio;
using boost::asio::ip::udp;
using tallyvane::companion::Destination;
using tallyvane::companion::kPlayProgram;
using tallyvane::write_line;
using Clock = std::chrono::steady_clock;


// Reads the whole file ("-": standard input) into text; gives why it does not read.
std::optional<std::string> read_file(const std::string& file, std::string& text) {
    std::FILE* stream = file == "-" ? stdin : std::fopen(file.c_str(), "rb");
    if (stream == nullptr) return file + ": cannot read: " + std::strerror(errno);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(stream == stdin ? nullptr : stream, std::fclose);
    char buffer[65536];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, stream)) text.append(buffer, got);
    if (std::ferror(stream)) return file + ": cannot read: " + std::strerror(errno);
    return std::nullopt;
}

// "tallyvane-play: held up for 3.2 s: 4 datagrams not sent"
std::string hold_up_line(const tallyvane::play::HoldUp& heldUp) {
    std::ostringstream line;
    line << kPlayProgram << ": held up for " << std::fixed << std::setprecision(1)
         << std::chrono::duration<double>(heldUp.late).count() << " s: " << heldUp.datagramsNotSent
         << (heldUp.datagramsNotSent == 1 ? " datagram" : " datagrams") << " not sent";
    return line.str();
}

// Sends each cycle's datagram to every destination when it is due on the absolute schedule.
// Held up past a cycle, it sends none of what it missed: the next cycle goes at its own time.
class Player {
public:
    Player(asio::io_context& io, tallyvane::play::Playback& playback, std::vector<Destination>& destinations,
           double speed, bool quiet, tallyvane::companion::Console& console)
        : io_(io),
          playback_(playback),
          destinations_(destinations),
          schedule_{{}, speed},
          quiet_(quiet),
          console_(console) {
        tallyvane::net::open_ipv4_sender(socket_);
    }

    void start() {
        schedule_.start = Clock::now();
        wait_for(playback_.next());
    }

    // A hold-up is told once the cycle after it has gone, so that telling it holds up nothing;
    // or at the end.
    void tell_hold_up() {
        if (unreported_) console_.err.line(hold_up_line(*std::exchange(unreported_, std::nullopt)));
    }

    // Whether a datagram was due and none of them reached any destination.
    bool reached_nobody() const { return tried_ && !reachedAny_; }

private:
    void wait_for(std::optional<tallyvane::play::Cycle> cycle) {
        if (!cycle) return io_.stop();  // the end
        timer_.expires_at(tallyvane::play::due_time(schedule_, *cycle));
        timer_.async_wait([this, cycle = std::move(*cycle)](boost::system::error_code ec) mutable {
            if (!ec) on_wake(std::move(cycle));
        });
    }

    void on_wake(tallyvane::play::Cycle cycle) {
        auto woke = tallyvane::play::wake(playback_, std::move(cycle), schedule_, Clock::now());
        if (woke.heldUp) {
            tell_hold_up();  // one before it, with no cycle on time between
            unreported_ = *woke.heldUp;
            return wait_for(std::move(woke.next));
        }
        if (woke.next->datagram) send(*woke.next->datagram);
        tell_hold_up();
        wait_for(playback_.next());
    }

    void send(const std::string& datagram) {
        bool sent = false;
        for (Destination& destination : destinations_) {
            const auto outcome = tallyvane::companion::send_to(destination, kPlayProgram, socket_, resolver_, datagram);
            sent = sent || outcome.sent;
            if (outcome.news) console_.err.line(*outcome.news);
        }
        tried_ = true;
        reachedAny_ = reachedAny_ || sent;
        // As the tool's: a Sent line says that the datagram went out, here to one destination at least.
        if (sent && !quiet_) console_.out.line(tallyvane::feed::sent_line(datagram));
    }

    asio::io_context& io_;
    tallyvane::play::Playback& playback_;
    std::vector<Destination>& destinations_;
    tallyvane::play::Schedule schedule_;
    const bool quiet_;
    tallyvane::companion::Console& console_;
    bool tried_ = false;
    bool reachedAny_ = false;
    udp::socket socket_{io_};
    udp::resolver resolver_{io_};
    asio::steady_timer timer_{io_};
    std::optional<tallyvane::play::HoldUp> unreported_;
};

std::uint64_t seed_for(const tallyvane::play::PlayOptions& options, const tallyvane::play::Playable& playable) {
    if (options.seed) return *options.seed;
    const std::uint64_t seed = tallyvane::feed::random_seed();
    // Only where goals are drawn does the seed make a difference worth keeping.
    if (tallyvane::play::draws_goals(playable)) write_line(STDERR_FILENO, "seed " + std::to_string(seed));
    return seed;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);

    const auto read = tallyvane::play::read_play_command_line(argc, argv);
    if (const int* status = std::get_if<int>(&read)) return *status;
    const auto& options = std::get<tallyvane::play::PlayOptions>(read);

    std::string text;
    if (const auto error = read_file(options.file, text)) {
        write_line(STDERR_FILENO, std::string(kPlayProgram) + ": " + *error);
        return tallyvane::companion::kBadCommandLine;
    }
    const std::string name = options.file == "-" ? "<stdin>" : options.file;
    auto file = tallyvane::play::read_play_file(text, name);
    if (const auto* error = std::get_if<std::string>(&file)) {
        write_line(STDERR_FILENO, *error);
        return tallyvane::companion::kBadCommandLine;
    }
    const auto& playable = std::get<tallyvane::play::Playable>(file);
    tallyvane::play::Playback playback(playable, seed_for(options, playable), options.loop);

    if (options.print) {
        // The lines as the tool writes them, bytes exact, even where a datagram holds a zero byte.
        for (auto cycle = playback.next(); cycle; cycle = playback.next()) {
            if (!cycle->datagram) continue;
            const std::string line = tallyvane::feed::sent_line(*cycle->datagram) + "\n";
            std::fwrite(line.data(), 1, line.size(), stdout);
        }
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    std::vector<Destination> destinations;
    for (const std::string& address : options.destinations)
        destinations.push_back({tallyvane::companion::with_default_host(address), {}});
    tallyvane::companion::Console console;
    bool reachedNobody = false;
    {
        asio::io_context io;
        // Its handlers go with it before the console is waited for: a second stop request then
        // ends the player at once.
        asio::signal_set stop(io, SIGINT, SIGTERM);
        stop.async_wait([&](boost::system::error_code, int) { io.stop(); });
        try {
            Player player(io, playback, destinations, options.speed, options.quiet, console);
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
