#pragma once

#include "game_state.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <memory>
#include <string>

namespace tallyvane::feed {

// The feed socket with the I/O context it belongs to; the feed thread owns both.
struct FeedSocket {
    boost::asio::io_context io;
    boost::asio::ip::udp::socket socket{io};
};

// Opens a UDP socket bound to 0.0.0.0 on a port the system picks. Throws boost::system::system_error.
std::unique_ptr<FeedSocket> open_feed_socket();

// The feed thread's body: once a second, send the state and advance the match. Returns only
// when a send fails, after reporting it on standard error.
void feed_loop(std::string destination, std::unique_ptr<FeedSocket> socket, SharedGameState state);

}  // namespace tallyvane::feed
