#pragma once

#include "game_state.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

namespace tallyvane::web {

// The control interface's HTTP/1.1 server: one session per connection, requests answered by
// the route table, worker threads one per logical processor.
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
    void accept();
    void serve();

    SharedGameState match_;
    boost::asio::io_context io_;
    boost::asio::signal_set stopSignals_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer acceptRetry_;
};

}  // namespace tallyvane::web
