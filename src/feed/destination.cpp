/*
 * Splits a destination text at its last colon, so "[::1]:9000" gives host "[::1]" and port 9000,
 * with the IPv6 colons left in the host. A port that does not parse is an error. A host that reads
 * as a literal address becomes the endpoint itself; any other host is handed back as a name to
 * look up.
 */
#include "feed/destination.hpp"

#include "decimal.hpp"

#include <boost/asio/ip/address.hpp>

namespace tallyvane::feed {
namespace {

using boost::asio::ip::udp;

std::optional<boost::asio::ip::address> literal_address(std::string_view host) {
    boost::system::error_code ec;
    // Only a host wrapped in brackets is tried as IPv6. Any other host is tried as IPv4 alone.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        const auto v6 = boost::asio::ip::make_address_v6(std::string(host.substr(1, host.size() - 2)), ec);
        if (!ec) return boost::asio::ip::address(v6);
        return std::nullopt;
    }
    const auto v4 = boost::asio::ip::make_address_v4(std::string(host), ec);
    if (!ec) return boost::asio::ip::address(v4);
    return std::nullopt;
}

}  // namespace

std::optional<std::uint16_t> parse_port(std::string_view text) { return read_decimal<std::uint16_t>(text); }

std::variant<udp::endpoint, HostAndPort, std::string> parse_destination(std::string_view destination) {
    const auto colon = destination.rfind(':');
    if (colon == std::string_view::npos) return std::string("invalid socket address");
    const std::string_view host = destination.substr(0, colon);
    const auto port = parse_port(destination.substr(colon + 1));
    if (!port) return std::string("invalid port value");
    if (const auto address = literal_address(host)) return udp::endpoint(*address, *port);
    return HostAndPort{std::string(host), *port};
}

}  // namespace tallyvane::feed
