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

// A destination whose host is a name, to be looked up.
struct HostAndPort {
    std::string host;
    std::uint16_t port;
};

// Reads "host:port", split at the last colon, without looking anything up: a literal IPv4 or
// bracketed IPv6 address gives the endpoint itself. Gives the error text for a malformed text.
std::variant<boost::asio::ip::udp::endpoint, HostAndPort, std::string> parse_destination(std::string_view destination);

}  // namespace tallyvane::feed
