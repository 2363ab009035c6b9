#pragma once

#include "game_state.hpp"
#include "web/deadline_sweep.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <vector>

namespace tallyvane::web {

// The control interface's HTTP/1.1 server: one worker thread per logical processor, each with
// its own event loop, its own handle on the listening socket and its own connections, so the
// workers share nothing but the match.
class HttpServer {
public:
    // Takes over SIGINT and SIGTERM at once: from here on a stop request ends run() normally
    // instead of killing the process, even when it comes before run().
    explicit HttpServer(SharedGameState match);

    // Binds and listens. Throws boost::system::system_error.
    void listen(const boost::asio::ip::tcp::endpoint& address);

    // Serves until SIGINT or SIGTERM arrives, then stops at once.
    void run();

private:
    struct Worker {
        // Only this worker's thread does I/O on its loop, so the reactor needs no locks.
        boost::asio::io_context io{BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO};
        boost::asio::ip::tcp::acceptor acceptor{io};
        boost::asio::steady_timer acceptRetry{io};
        DeadlineSweep deadlines{io};
    };

    void accept(Worker& worker);
    static void serve(Worker& worker);

    SharedGameState match_;
    std::vector<std::unique_ptr<Worker>> workers_;
    boost::asio::signal_set stopSignals_;
};

}  // namespace tallyvane::web
