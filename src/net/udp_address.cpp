#include "net/udp_address.hpp"

#include "decimal.hpp"

#include <boost/asio/ip/address.hpp>

namespace tallyvane::net {
namespace {

using boost::asio::ip::udp;

std::optional<boost::asio::ip::address> literal_address(std::string_view host) {
    boost::system::error_code ec;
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

std::variant<udp::endpoint, HostAndPort, std::string> parse_udp_address(std::string_view address) {
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return std::string("invalid socket address");
    const std::string_view host = address.substr(0, colon);
    const auto port = parse_port(address.substr(colon + 1));
    if (!port) return std::string("invalid port value");
    if (const auto literal = literal_address(host)) return udp::endpoint(*literal, *port);
    return HostAndPort{std::string(host), *port};
}

std::optional<std::variant<udp::endpoint, LookupFailure>> answer_without_look_up(std::string_view address) {
    auto parsed = parse_udp_address(address);
    if (auto* endpoint = std::get_if<udp::endpoint>(&parsed)) return *endpoint;
    if (auto* error = std::get_if<std::string>(&parsed)) return LookupFailure{std::move(*error), true};
    const auto& [host, port] = std::get<HostAndPort>(parsed);
    // The resolver would take an empty host for this machine's own addresses; no later look-up
    // finds a host that is not there.
    if (host.empty())
        return LookupFailure{boost::asio::error::make_error_code(boost::asio::error::host_not_found).message(), true};
    // An IPv6 address without brackets is what the resolver would answer for it: never IPv4.
    boost::system::error_code v6Error;
    const auto v6 = boost::asio::ip::make_address_v6(host, v6Error);
    if (!v6Error) return udp::endpoint(v6, port);
    return std::nullopt;
}

std::variant<udp::endpoint, LookupFailure> look_up_ipv4(std::string_view address, udp::resolver& resolver) {
    if (auto answer = answer_without_look_up(address)) return std::move(*answer);
    const auto [host, port] = std::get<HostAndPort>(parse_udp_address(address));
    boost::system::error_code ec;
    const auto results = resolver.resolve(host, std::to_string(port), udp::resolver::numeric_service, ec);
    if (ec) return LookupFailure{ec.message()};
    // Asked for every family, so that a name known only by IPv6 addresses says so rather than
    // "not found"; the answer's order is kept among its IPv4 addresses.
    for (const auto& result : results) {
        if (result.endpoint().address().is_v4()) return result.endpoint();
    }
    return LookupFailure{std::string(kNoAddresses)};
}

std::optional<std::string> lasting_failure(const std::variant<udp::endpoint, LookupFailure>& target) {
    if (const auto* failure = std::get_if<LookupFailure>(&target)) {
        if (failure->lasting) return failure->reason;
    } else if (std::get<udp::endpoint>(target).address().is_v6()) {
        return boost::asio::error::make_error_code(boost::asio::error::address_family_not_supported).message();
    } else if (std::get<udp::endpoint>(target).port() == 0) {
        return "invalid port value";  // nothing can be sent to port 0
    }
    return std::nullopt;
}

}  // namespace tallyvane::net
