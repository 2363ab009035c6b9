// tallyvane-play: plays a match to one or more displays from a scenario, a recording or the
// tool's console output, at any speed, the same every time.
#include "companion/command_line.hpp"
#include "companion/listen_address.hpp"
#include "feed/feed_cycle.hpp"
#include "feed/match_tick.hpp"
#include "net/datagram_socket.hpp"
#include "net/udp_address.hpp"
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
#include <iostream>
#include <sstream>
#include <memory>

namespace {

namespace asio = boost::asio;
using boost::asio::ip::udp;
using tallyvane::companion::kPlayProgram;
using Clock = std::chrono::steady_clock;

// The line as the tool writes it, bytes exact, even where the datagram holds a zero byte.
void write_sent_line(const std::string& datagram) {
    const std::string line = tallyvane::feed::sent_line(datagram) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
}

void say(const std::string& line) { std::cerr << line << std::endl; }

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

struct Destination {
    std::string address;  // "[HOST:]PORT" as given, looked up again for every datagram as the tool does
    std::string lastError;  // said once until a datagram goes out again
};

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
           double speed, bool quiet)
        : io_(io), playback_(playback), destinations_(destinations), schedule_{{}, speed}, quiet_(quiet) {
        tallyvane::net::open_ipv4_sender(socket_);
    }

    void start() {
        schedule_.start = Clock::now();
        wait_for(playback_.next());
    }

    // A hold-up is told once the cycle after it has gone, so that telling it holds up nothing;
    // or at the end.
    void tell_hold_up() {
        if (unreported_) say(hold_up_line(*std::exchange(unreported_, std::nullopt)));
    }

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
            auto target = tallyvane::net::look_up_ipv4(companion_address(destination), resolver_);
            std::optional<std::string> error;
            if (const auto* endpoint = std::get_if<udp::endpoint>(&target)) {
                error = tallyvane::net::send_datagram(socket_, *endpoint, datagram);
            } else {
                error = std::get<tallyvane::net::LookupFailure>(target).reason;
            }
            if (!error) {
                sent = true;
                destination.lastError.clear();
            } else if (*error != destination.lastError) {
                say(std::string(kPlayProgram) + ": " + destination.address + ": " + *error);
                destination.lastError = *error;
            }
        }
        // As the tool's: a Sent line says that the datagram went out, here to one destination at least.
        if (sent && !quiet_) {
            write_sent_line(datagram);
            std::fflush(stdout);
        }
    }

    static std::string companion_address(const Destination& destination) {
        return tallyvane::companion::with_default_host(destination.address);
    }

    asio::io_context& io_;
    tallyvane::play::Playback& playback_;
    std::vector<Destination>& destinations_;
    tallyvane::play::Schedule schedule_;
    const bool quiet_;
    udp::socket socket_{io_};
    udp::resolver resolver_{io_};
    asio::steady_timer timer_{io_};
    std::optional<tallyvane::play::HoldUp> unreported_;
};

std::uint64_t seed_for(const tallyvane::play::PlayOptions& options, const tallyvane::play::Playable& playable) {
    if (options.seed) return *options.seed;
    const std::uint64_t seed = tallyvane::feed::random_seed();
    // Only where goals are drawn does the seed make a difference worth keeping.
    if (tallyvane::play::draws_goals(playable)) say("seed " + std::to_string(seed));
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
        say(std::string(kPlayProgram) + ": " + *error);
        return tallyvane::companion::kBadCommandLine;
    }
    const std::string name = options.file == "-" ? "<stdin>" : options.file;
    auto file = tallyvane::play::read_play_file(text, name);
    if (const auto* error = std::get_if<std::string>(&file)) {
        say(*error);
        return tallyvane::companion::kBadCommandLine;
    }
    const auto& playable = std::get<tallyvane::play::Playable>(file);
    tallyvane::play::Playback playback(playable, seed_for(options, playable), options.loop);

    if (options.print) {
        while (const auto cycle = playback.next())
            if (cycle->datagram) write_sent_line(*cycle->datagram);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    std::vector<Destination> destinations;
    for (const std::string& address : options.destinations) destinations.push_back({address, {}});
    asio::io_context io;
    asio::signal_set stop(io, SIGINT, SIGTERM);
    stop.async_wait([&](boost::system::error_code, int) { io.stop(); });
    try {
        Player player(io, playback, destinations, options.speed, options.quiet);
        player.start();
        io.run();
        player.tell_hold_up();
    } catch (const boost::system::system_error& error) {
        say(std::string(kPlayProgram) + ": cannot open a socket to send from: " + error.code().message());
        return 1;
    }
    return 0;
}
