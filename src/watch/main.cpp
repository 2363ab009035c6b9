// tallyvane-watch: receives the state datagrams a display would receive and checks each one.
#include "companion/command_line.hpp"
#include "companion/listen_address.hpp"
#include "watch/watch_report.hpp"
#include "watch/watch_session.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <variant>

namespace {

namespace asio = boost::asio;
using boost::asio::ip::udp;
using Clock = std::chrono::steady_clock;

using Options = tallyvane::companion::WatchOptions;

// Standard output, either as JSON lines or as a scoreboard redrawn in place on a terminal.
class Output {
public:
    explicit Output(bool json) : json_(json) {}

    // False once standard output no longer takes what is written (a closed pipe).
    bool show(const tallyvane::watch::Observation& seen) {
        if (json_) return line(tallyvane::watch::json_line(seen));
        board_.update(seen);
        redraw();
        return std::ferror(stdout) == 0;
    }

    void finish(const tallyvane::watch::Summary& summary) {
        if (json_) {
            line(tallyvane::watch::json_summary(summary));
        } else {
            if (drawn_ == 0) redraw();
            line(tallyvane::watch::summary_text(summary));
        }
    }

private:
    bool line(const std::string& text) {
        std::fputs(text.c_str(), stdout);
        std::fputc('\n', stdout);
        return std::fflush(stdout) == 0;
    }

    // Up to the board's first line, clear below, draw it again.
    void redraw() {
        std::string screen;
        if (drawn_ > 0) screen = "\x1b[" + std::to_string(drawn_) + "F";
        screen += "\x1b[J";
        const auto lines = board_.lines();
        for (const std::string& text : lines) screen += text + "\n";
        drawn_ = lines.size();
        std::fputs(screen.c_str(), stdout);
        std::fflush(stdout);
    }

    bool json_;
    tallyvane::watch::Board board_;
    std::size_t drawn_ = 0;
};

class Watcher {
public:
    Watcher(asio::io_context& io, udp::socket& socket, const Options& options)
        : io_(io), socket_(socket), options_(options), session_(std::chrono::milliseconds(options.tolerance)),
          output_(options.json || ::isatty(STDOUT_FILENO) == 0) {}

    void start() {
        start_ = Clock::now();
        receive();
    }

    int finish() {
        output_.finish(session_.summary());
        return session_.summary().problems == 0 ? 0 : 1;
    }

private:
    void receive() {
        socket_.async_receive(asio::buffer(datagram_), [this](boost::system::error_code ec, std::size_t size) {
            if (ec == asio::error::operation_aborted) return;
            // Anything else the socket reports (an ICMP error, say) is not a datagram.
            if (!ec && !on_datagram(std::string_view(datagram_.data(), size))) return io_.stop();
            receive();
        });
    }

    // False when the watcher is done.
    bool on_datagram(std::string_view bytes) {
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_);
        if (!output_.show(session_.observe(since, bytes))) return false;
        return options_.count == 0 || session_.summary().datagrams < options_.count;
    }

    asio::io_context& io_;
    udp::socket& socket_;
    const Options& options_;
    tallyvane::watch::WatchSession session_;
    Output output_;
    Clock::time_point start_;
    std::array<char, 65536> datagram_{};  // the largest UDP payload fits whole
};

}  // namespace

int main(int argc, char** argv) {
    // A reader that goes away ends the watcher through a failed write, not a signal.
    std::signal(SIGPIPE, SIG_IGN);

    const auto read = tallyvane::companion::read_watch_command_line(argc, argv);
    if (const int* status = std::get_if<int>(&read)) return *status;
    const Options& options = std::get<Options>(read);

    asio::io_context io;
    // Taken over before the socket is bound: from then on a stop request ends in the summary.
    asio::signal_set stop(io, SIGINT, SIGTERM);
    stop.async_wait([&](boost::system::error_code, int) { io.stop(); });
    udp::socket socket(io);
    if (const auto error = tallyvane::companion::bind_listener(socket, options.address))
        return tallyvane::companion::bad_command_line(tallyvane::companion::kWatchProgram, *error);

    Watcher watcher(io, socket, options);
    asio::steady_timer deadline(io);
    if (options.seconds > 0) {
        deadline.expires_after(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds)));
        deadline.async_wait([&](boost::system::error_code error) {
            if (!error) io.stop();
        });
    }
    watcher.start();
    io.run();
    return watcher.finish();
}
