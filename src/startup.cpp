#include "startup.hpp"

#include "command_line.hpp"
#include "console.hpp"
#include "feed/feed_loop.hpp"
#include "web/http_server.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace tallyvane {
namespace {

using namespace std::chrono_literals;

// Lines still waiting get this long to reach a console that takes them: on a stop request,
// and, before its error line, on a failed start-up.
constexpr auto kStopDrain = 100ms;
constexpr auto kFailureDrain = 1000ms;

sigset_t stop_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

// Many open pages and scripts each hold a connection; allow as many as the system lets us.
void raise_open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

template <class ErrorCode>
std::string error_line(const ErrorCode& error) {
    return "Error: " + error.message() + " (errno " + std::to_string(error.value()) + ")";
}

// A failed start-up's error line with its line feed, made before any stop request is let in,
// so that the handler below only has to write it.
char failedStartupLine[512];
std::size_t failedStartupLineSize = 0;

// A stop request while a failed start-up waits for its console: the error line still comes,
// then status 1.
extern "C" [[noreturn]] void end_failed_startup(int) {
    const char* data = failedStartupLine;
    std::size_t left = failedStartupLineSize;
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written <= 0) break;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    std::_Exit(1);
}

// One "Error: " line with the system's message and number, then status 1. The start-up lines
// get a moment to reach the console first, a moment that a stop request cuts short; the error
// line goes straight to standard error, so a stalled standard output cannot hold it back, and
// it waits for standard error as long as it takes.
template <class ErrorCode>
[[noreturn]] void fail(const ErrorCode& error, std::optional<ConsoleWriter>& console, const sigset_t& stopSignals) {
    const std::string line = error_line(error).substr(0, sizeof failedStartupLine - 1) + "\n";
    std::memcpy(failedStartupLine, line.data(), line.size());
    failedStartupLineSize = line.size();
    std::signal(SIGINT, end_failed_startup);
    std::signal(SIGTERM, end_failed_startup);
    ::pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);
    if (console) console->drain_for(kFailureDrain);
    // From here the line is written once, here: a stop request now waits for it.
    ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    end_failed_startup(0);
}

}  // namespace

void run_tool(std::span<char*> args) {
    if (const auto answer = help_or_version(args)) {
        std::fputs(answer->c_str(), stdout);
        std::exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1);
    }
    // A reader that closes our standard output must not end the feed.
    std::signal(SIGPIPE, SIG_IGN);
    // Every thread started from here on inherits the blocked stop signals; only the wait at the
    // end takes them, so a stop request ends the process at once whatever the other threads are
    // doing: writing to a paused console, waiting for the lock, looking up a name.
    const sigset_t stopSignals = stop_signals();
    ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    raise_open_file_limit();

    std::optional<ConsoleWriter> console;
    // Lives until the process ends; its workers are never joined.
    std::optional<web::HttpServer> server;
    // Each step throws when the system refuses it; start-up then ends with one "Error: " line.
    try {
        console.emplace();
        const SharedGameState match = SharedGameState::create();
        server.emplace(match);

        std::string destination;
        if (args.size() > 1) {
            destination = args[1];
        } else {
            console->line(std::string("No destination address provided. Using default: ") + kDefaultDestination);
            destination = kDefaultDestination;
        }

        auto feedSocket = feed::open_feed_socket();
        console->line("Sending data to: " + destination);

        std::thread(feed::feed_loop, std::move(destination), std::move(feedSocket), match, std::ref(*console)).detach();
        console->line("Starting server at http://localhost:" + std::to_string(kServerPort));

        server->listen({boost::asio::ip::address_v4::loopback(), kServerPort});
        server->start();
    } catch (const boost::system::system_error& error) {
        fail(error.code(), console, stopSignals);
    } catch (const std::system_error& error) {
        fail(error.code(), console, stopSignals);
    }

    int signal = 0;
    while (::sigwait(&stopSignals, &signal) != 0) {
    }
    // Nothing is stored, so nothing else is waited for: no worker, no feed cycle, no look-up.
    console->drain_for(kStopDrain);
    std::_Exit(0);
}

}  // namespace tallyvane
