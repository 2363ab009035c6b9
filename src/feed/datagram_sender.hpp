#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <memory>

namespace tallyvane::feed {

// The feed socket with the I/O context it belongs to; the feed thread owns both.
struct FeedSocket {
    boost::asio::io_context io;
    boost::asio::ip::udp::socket socket{io};
};

// Opens a UDP socket bound to 0.0.0.0 on a port the system picks. Throws boost::system::system_error.
std::unique_ptr<FeedSocket> open_feed_socket();

}  // namespace tallyvane::feed
