#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tallyvane::feed {

// The feed socket with the I/O context it belongs to and the one resolver the feed uses for
// every look-up; the feed thread owns all three.
struct FeedSocket {
    boost::asio::io_context io;
    boost::asio::ip::udp::socket socket{io};
    boost::asio::ip::udp::resolver resolver{io};
};

// Opens a UDP socket bound to 0.0.0.0 on a port the system picks. Throws boost::system::system_error.
std::unique_ptr<FeedSocket> open_feed_socket();

// The display's address from "host:port": a literal IPv4 or bracketed IPv6 address is used as
// it stands; any other host is looked up now, and its first address is taken.
// Gives the endpoint, or the error text.
std::variant<boost::asio::ip::udp::endpoint, std::string> resolve_destination(
    std::string_view destination, boost::asio::ip::udp::resolver& resolver);

// Sends text as one datagram; gives the error text when the system refuses it.
std::optional<std::string> send_datagram(boost::asio::ip::udp::socket& socket,
                                         const boost::asio::ip::udp::endpoint& target, std::string_view text);

}  // namespace tallyvane::feed
