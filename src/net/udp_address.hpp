#pragma once

#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tallyvane::net {

// What a name that gives no IPv4 address fails with.
inline constexpr std::string_view kNoAddresses = "no addresses to send data to";

// A port as decimal digits with an optional leading '+', 0 to 65535.
std::optional<std::uint16_t> parse_port(std::string_view text);

// An address whose host is a name, to be looked up.
struct HostAndPort {
    std::string host;
    std::uint16_t port;
};

// Reads "host:port", split at the last colon, without looking anything up: a literal IPv4 or
// bracketed IPv6 address gives the endpoint itself. Gives the error text for a malformed text.
std::variant<boost::asio::ip::udp::endpoint, HostAndPort, std::string> parse_udp_address(std::string_view address);

// Why an address gave no endpoint this time.
struct LookupFailure {
    std::string reason;
    bool lasting = false;  // the text itself does not parse: no later look-up can work
};

// What "host:port" gives without asking a resolver: the endpoint of a literal address, or the
// failure of a text no look-up can mend. Nothing for a host name, which must be looked up.
std::optional<std::variant<boost::asio::ip::udp::endpoint, LookupFailure>> answer_without_look_up(std::string_view address);

// "host:port" as the tool and its companions all read it: a literal address as it stands; a
// name looked up now, the first IPv4 address of the answer taken. The tool sends
// from an IPv4 socket, and "localhost" gives ::1 first on many machines, so an IPv6 answer
// would reach nobody who listens for the tool.
std::variant<boost::asio::ip::udp::endpoint, LookupFailure> look_up_ipv4(std::string_view address,
                                                                         boost::asio::ip::udp::resolver& resolver);

// Why a destination can never be sent to, whatever a later look-up gives: its text does not
// parse, it is an IPv6 address, which the IPv4 sockets of the tool and its companions cannot
// reach, or its port is 0. Nothing for anything that may pass (a link that comes back, a
// resolver that answers again).
std::optional<std::string> lasting_failure(const std::variant<boost::asio::ip::udp::endpoint, LookupFailure>& target);

}  // namespace tallyvane::net
