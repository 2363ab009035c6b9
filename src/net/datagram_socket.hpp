#pragma once

#include "net/udp_address.hpp"

#include <boost/asio/ip/udp.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tallyvane::net {

// Opens socket as IPv4 and binds it to 0.0.0.0 on a port the system picks, where the tool's
// datagrams come from. Throws boost::system::system_error.
void open_ipv4_sender(boost::asio::ip::udp::socket& socket);

// Sends text as one datagram; gives the error text when the system refuses it.
std::optional<std::string> send_datagram(boost::asio::ip::udp::socket& socket,
                                         const boost::asio::ip::udp::endpoint& target, std::string_view text);

// The one step of every sender: a target that was found goes the datagram; otherwise, or when
// the system refuses it, gives the reason.
std::optional<std::string> send_to_target(boost::asio::ip::udp::socket& socket,
                                          const std::variant<boost::asio::ip::udp::endpoint, LookupFailure>& target,
                                          std::string_view text);

}  // namespace tallyvane::net
