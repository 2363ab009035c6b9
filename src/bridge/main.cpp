// tallyvane-bridge: serves the datagrams it receives to browser displays over WebSocket and
// server-sent events, and a reference display drawn from them.
#include "bridge/bridge_lines.hpp"
#include "bridge/bridge_server.hpp"
#include "bridge/command_line.hpp"
#include "companion/command_line.hpp"
#include "companion/listen_address.hpp"
#include "console.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <variant>

namespace {

namespace asio = boost::asio;
namespace bridge = tallyvane::bridge;
namespace companion = tallyvane::companion;
using asio::ip::tcp;
using asio::ip::udp;

template <typename Endpoint>
std::string text_of(const Endpoint& endpoint) {
    std::ostringstream text;
    text << endpoint;
    return text.str();
}

// Once a second at most, and only when something changed since the line before.
class StatusLines {
public:
    StatusLines(asio::io_context& io, const bridge::BridgeServer& server, tallyvane::ConsoleWriter& console)
        : server_(server), console_(console), timer_(io) {}

    void start() {
        next_ = std::chrono::steady_clock::now();
        every_second();
    }

private:
    void every_second() {
        next_ += std::chrono::seconds(1);
        timer_.expires_at(next_);
        timer_.async_wait([this](boost::system::error_code ec) {
            if (ec) return;
            // A loop held up past a second catches up on the grid instead of bursting lines.
            const auto now = std::chrono::steady_clock::now();
            if (next_ + std::chrono::seconds(1) < now) next_ = now;
            const auto counts = server_.counts();
            if (counts != last_) console_.line(bridge::status_line(counts));
            last_ = counts;
            every_second();
        });
    }

    const bridge::BridgeServer& server_;
    tallyvane::ConsoleWriter& console_;
    asio::steady_timer timer_;
    std::chrono::steady_clock::time_point next_;
    bridge::BridgeCounts last_;
};

}  // namespace

int main(int argc, char** argv) {
    // A display that goes away mid-write ends its own connection, not the bridge.
    std::signal(SIGPIPE, SIG_IGN);
    // A thousand displays hold a thousand connections: as many as the system lets us.
    if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    const auto read = bridge::read_bridge_command_line(argc, argv);
    if (const int* status = std::get_if<int>(&read)) return *status;
    const auto& options = std::get<bridge::BridgeOptions>(read);

    asio::io_context io(1);
    // Taken over before anything is bound: from then on a stop request ends the bridge at once.
    asio::signal_set stop(io, SIGINT, SIGTERM);
    stop.async_wait([&](boost::system::error_code, int) { io.stop(); });

    udp::resolver resolver(io);
    const auto datagrams = companion::resolve_listen_address(options.address, resolver);
    if (const auto* error = std::get_if<std::string>(&datagrams))
        return companion::bad_command_line(companion::kBridgeProgram, options.address + ": " + *error);
    const auto listen = companion::resolve_listen_address(options.listen, resolver);
    if (const auto* error = std::get_if<std::string>(&listen))
        return companion::bad_command_line(companion::kBridgeProgram, "--listen " + options.listen + ": " + *error);
    std::optional<bridge::SenderFilter> from;
    if (!options.from.empty()) {
        const auto text = bridge::read_sender_text(options.from);
        const auto sender = companion::resolve_listen_address(text.address, resolver);
        if (const auto* error = std::get_if<std::string>(&sender))
            return companion::bad_command_line(companion::kBridgeProgram, "--from " + options.from + ": " + *error);
        const auto& at = std::get<udp::endpoint>(sender);
        from = bridge::SenderFilter{at.address(), text.withPort ? std::optional<unsigned short>(at.port()) : std::nullopt};
    }
    const auto& httpAt = std::get<udp::endpoint>(listen);
    const tcp::endpoint http(httpAt.address(), httpAt.port());

    bridge::BridgeLimits limits;
    limits.loopbackHostsOnly = http.address().is_loopback();
    // Before the server, whose loops say what goes wrong meanwhile.
    tallyvane::ConsoleWriter errors(STDERR_FILENO);
    bridge::BridgeServer server(limits, from, [&errors](const std::string& line) { errors.line(line); });
    if (const auto error = server.bind(std::get<udp::endpoint>(datagrams), http)) {
        tallyvane::write_line(STDERR_FILENO, "Error: " + *error);
        return 1;
    }

    tallyvane::ConsoleWriter console;
    console.line(bridge::startup_line(text_of(server.datagram_address()), text_of(server.http_address())));
    server.start();
    StatusLines status(io, server, console);
    if (!options.quiet) status.start();
    io.run();
    server.stop();
    // At once: a paused console gets a moment for its last lines, no more.
    console.drain_for(std::chrono::milliseconds(100));
    errors.drain_for(std::chrono::milliseconds(100));
    std::_Exit(0);
}
