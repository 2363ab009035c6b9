#pragma once

#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tallyvane::feed {

// A port as decimal digits with an optional leading '+', 0 to 65535.
std::optional<std::uint16_t> parse_port(std::string_view text);

// The display's address from "host:port": a literal IPv4 or bracketed IPv6 address is used as
// it stands; any other host is looked up now, and its first address is taken.
// Gives the endpoint, or the error text.
std::variant<boost::asio::ip::udp::endpoint, std::string> resolve_destination(
    std::string_view destination, boost::asio::ip::udp::resolver& resolver);

}  // namespace tallyvane::feed
