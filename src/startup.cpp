#include "startup.hpp"

#include "console.hpp"
#include "feed/feed_loop.hpp"
#include "web/http_server.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include <csignal>
#include <string>
#include <sys/resource.h>
#include <system_error>
#include <thread>

namespace tallyvane {
namespace {

constexpr const char* kDefaultDestination = "127.0.0.1:25835";
constexpr unsigned short kServerPort = 8080;

// One "Error: " line with the system's message and number, and the failing exit status.
template <class ErrorCode>
int fail(const ErrorCode& error) {
    console::err_line("Error: " + error.message() + " (errno " + std::to_string(error.value()) + ")");
    return 1;
}

// Many open pages and scripts each hold a connection; allow as many as the system lets us.
void raise_open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

int run_tool(std::span<char*> args) {
    // A reader that closes our standard output must not end the feed.
    std::signal(SIGPIPE, SIG_IGN);
    raise_open_file_limit();

    // Each step throws when the system refuses it; start-up then ends with one "Error: " line.
    try {
        const SharedGameState match = SharedGameState::create();
        // The server takes over Ctrl-C from here on, so a stop during start-up still ends with 0.
        web::HttpServer server(match);

        std::string destination;
        if (args.size() > 1) {
            destination = args[1];
        } else {
            console::out_line(std::string("No destination address provided. Using default: ") + kDefaultDestination);
            destination = kDefaultDestination;
        }

        auto feedSocket = feed::open_feed_socket();
        console::out_line("Sending data to: " + destination);

        std::thread(feed::feed_loop, std::move(destination), std::move(feedSocket), match).detach();
        console::out_line("Starting server at http://localhost:" + std::to_string(kServerPort));

        server.listen({boost::asio::ip::address_v4::loopback(), kServerPort});
        server.run();
    } catch (const boost::system::system_error& error) {
        return fail(error.code());
    } catch (const std::system_error& error) {
        return fail(error.code());
    }
    return 0;
}

}  // namespace tallyvane
