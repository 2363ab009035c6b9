#pragma once

#include "game_state.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace tallyvane::web {

// The control interface's HTTP/1.1 server: one session per connection, requests answered by
// the route table, worker threads one per logical processor.
class HttpServer {
public:
    // Binds and listens at once, so a taken port shows here. Throws boost::system::system_error.
    HttpServer(SharedGameState match, const boost::asio::ip::tcp::endpoint& address);

    // Serves until SIGINT or SIGTERM arrives, then stops at once.
    void run();

private:
    void accept();
    void serve();

    SharedGameState match_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer acceptRetry_;
};

}  // namespace tallyvane::web
