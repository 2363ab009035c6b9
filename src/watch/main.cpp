// tallyvane-watch: receives the state datagrams a display would receive and checks each one.
#include "companion/command_line.hpp"
#include "companion/listen_address.hpp"
#include "watch/command_line.hpp"
#include "watch/stamped_receiver.hpp"
#include "watch/watch_report.hpp"
#include "watch/watch_session.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>
#include <variant>

namespace {

namespace asio = boost::asio;
using boost::asio::ip::udp;
using tallyvane::watch::WatchOptions;
// The watcher's times, arrivals included, are on the clock that never steps.
using Clock = std::chrono::steady_clock;

// Standard output, either as JSON lines or as a scoreboard redrawn in place on a terminal.
class Output {
public:
    Output(bool json, const std::string& address, const tallyvane::watch::Timing& timing)
        : json_(json), board_(address, timing) {
        measure();
    }

    bool board() const { return !json_; }

    // False once standard output no longer takes what is written (a closed pipe).
    bool show(const tallyvane::watch::Observation& seen, std::chrono::milliseconds now) {
        if (json_) return line(tallyvane::watch::json_line(seen));
        board_.update(seen);
        redraw(now);
        return std::ferror(stdout) == 0;
    }

    // The board again, as it stands now: time goes by in it while the feed is silent.
    void refresh(std::chrono::milliseconds now) {
        if (!json_) redraw(now);
    }

    // The terminal's size, again after it changed. A terminal that reflows its lines as it
    // narrows moves the board by more rows than were drawn: the next board is drawn from the
    // screen's top.
    void resized() {
        measure();
        fromTop_ = true;
    }

    void measure() {
        winsize size{};
        if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) {
            columns_ = size.ws_col;
            rows_ = size.ws_row;
        }
    }

    void finish(const tallyvane::watch::Summary& summary, std::chrono::milliseconds now) {
        if (json_) {
            line(tallyvane::watch::json_summary(summary));
        } else {
            if (drawn_ == 0) redraw(now);
            // Written once below the board, whole, in lines that fit the terminal as the board's do.
            for (const std::string& text : tallyvane::watch::wrap_to_width(tallyvane::watch::summary_text(summary), columns_))
                line(text);
        }
    }

private:
    bool line(const std::string& text) {
        std::fputs(text.c_str(), stdout);
        std::fputc('\n', stdout);
        return std::fflush(stdout) == 0;
    }

    // Up to the board's first line, clear below, draw it again. Every line fits the terminal's
    // width, so none wraps and the count of lines to go up is right, until a resize.
    void redraw(std::chrono::milliseconds now) {
        std::string screen;
        if (fromTop_) screen = "\x1b[H";
        else if (drawn_ > 0) screen = "\x1b[" + std::to_string(drawn_) + "F";
        fromTop_ = false;
        screen += "\x1b[J";
        const auto lines = tallyvane::watch::fit_to_terminal(board_.lines(now), columns_, rows_);
        for (const std::string& text : lines) screen += text + "\n";
        drawn_ = lines.size();
        std::fputs(screen.c_str(), stdout);
        std::fflush(stdout);
    }

    bool json_;
    tallyvane::watch::Board board_;
    std::size_t drawn_ = 0;
    bool fromTop_ = false;
    std::size_t columns_ = 0;  // 0: not a terminal, or one that does not say
    std::size_t rows_ = 0;
};

std::string address_of(const udp::socket& socket) {
    std::ostringstream text;
    text << socket.local_endpoint();
    return text.str();
}

class Watcher {
public:
    Watcher(asio::io_context& io, udp::socket& socket, const WatchOptions& options)
        : io_(io), socket_(socket), options_(options),
          timing_{std::chrono::milliseconds(options.interval), std::chrono::milliseconds(options.tolerance),
                  std::chrono::milliseconds(options.driftTolerance)},
          session_(timing_, options.loop), output_(options.json || ::isatty(STDOUT_FILENO) == 0, address_of(socket), timing_) {}

    void start() {
        start_ = Clock::now();
        output_.measure();  // again, now that a resize is caught
        output_.refresh(since_start(start_));
        if (output_.board()) {
            follow_resizes();
            tick_ = start_;
            every_second();
        }
        wait();
    }

    int finish() {
        const auto summary = session_.summary();
        output_.finish(summary, since_start(Clock::now()));
        return summary.problems == 0 ? 0 : 1;
    }

private:
    // The datagrams that wait are read one by one until none is left; a flood gives way to
    // the other handlers (a stop request) after a batch.
    void wait() {
        socket_.async_wait(udp::socket::wait_read, [this](boost::system::error_code ec) {
            if (ec == asio::error::operation_aborted) return;
            for (int i = 0; i < kBatch; ++i) {
                const auto arrival = tallyvane::watch::receive_stamped(socket_, datagram_);
                using Kind = tallyvane::watch::Arrival::Kind;
                if (arrival.kind == Kind::None) break;
                // Anything else the socket reports (an ICMP error, say) is not a datagram.
                if (arrival.kind == Kind::Error) continue;
                lastArrival_ = tallyvane::watch::steady_arrival(arrival.stamp, arrival.read, lastArrival_);
                // The counter wraps at 2^32; the difference does not.
                const std::uint32_t dropped = arrival.drops - std::exchange(drops_, arrival.drops);
                if (!on_datagram(*lastArrival_, std::string_view(datagram_.data(), arrival.size), dropped))
                    return io_.stop();
            }
            wait();
        });
    }

    // False when the watcher is done.
    bool on_datagram(Clock::time_point at, std::string_view bytes, std::uint32_t dropped) {
        if (!output_.show(session_.observe(since_start(at), bytes, dropped), since_start(Clock::now()))) return false;
        return options_.count == 0 || session_.datagrams() < options_.count;
    }

    void follow_resizes() {
        resized_.async_wait([this](boost::system::error_code ec, int) {
            if (ec) return;
            output_.resized();
            output_.refresh(since_start(Clock::now()));
            follow_resizes();
        });
    }

    void every_second() {
        tick_ += std::chrono::seconds(1);
        second_.expires_at(tick_);
        second_.async_wait([this](boost::system::error_code ec) {
            if (ec) return;
            output_.refresh(since_start(Clock::now()));
            every_second();
        });
    }

    std::chrono::milliseconds since_start(Clock::time_point at) const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(at - start_);
    }

    static constexpr int kBatch = 64;

    asio::io_context& io_;
    udp::socket& socket_;
    const WatchOptions& options_;
    tallyvane::watch::Timing timing_;
    tallyvane::watch::WatchSession session_;
    Output output_;
    Clock::time_point start_;
    std::optional<Clock::time_point> lastArrival_;
    std::uint32_t drops_ = 0;  // the socket's drop counter as of the latest datagram
    asio::signal_set resized_{io_, SIGWINCH};
    asio::steady_timer second_{io_};
    Clock::time_point tick_;
    std::array<char, 65536> datagram_{};  // the largest UDP payload fits whole
};

}  // namespace

int main(int argc, char** argv) {
    namespace companion = tallyvane::companion;
    // A reader that goes away ends the watcher through a failed write, not a signal.
    std::signal(SIGPIPE, SIG_IGN);

    const auto read = tallyvane::watch::read_watch_command_line(argc, argv);
    if (const int* status = std::get_if<int>(&read)) return *status;
    const WatchOptions& options = std::get<WatchOptions>(read);

    asio::io_context io;
    // Taken over before the socket is bound: from then on a stop request ends in the summary.
    asio::signal_set stop(io, SIGINT, SIGTERM);
    stop.async_wait([&](boost::system::error_code, int) { io.stop(); });
    udp::socket socket(io);
    if (const auto error = companion::bind_listener(socket, options.address))
        return companion::bad_command_line(companion::kWatchProgram, *error);
    if (const auto error = tallyvane::watch::stamp_arrivals(socket))
        return companion::bad_command_line(companion::kWatchProgram, *error);

    Watcher watcher(io, socket, options);
    asio::steady_timer deadline(io);
    if (options.seconds > 0) {
        deadline.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(options.seconds)));
        deadline.async_wait([&](boost::system::error_code error) {
            if (!error) io.stop();
        });
    }
    watcher.start();
    io.run();
    return watcher.finish();
}
