/*
 * Turns a companion's [HOST:]PORT into a bound IPv4 UDP socket. The default host is added, the
 * text is looked up, then the socket is opened and bound, and each failure becomes one error text.
 */
#include "companion/listen_address.hpp"

#include "net/udp_address.hpp"

namespace tallyvane::companion {

using boost::asio::ip::udp;

std::string with_default_host(std::string_view address) {
    if (address.find(':') == std::string_view::npos) return "127.0.0.1:" + std::string(address);
    return std::string(address);
}

std::variant<udp::endpoint, std::string> resolve_listen_address(std::string_view address, udp::resolver& resolver) {
    auto found = net::look_up_ipv4(with_default_host(address), resolver);
    if (auto* failure = std::get_if<net::LookupFailure>(&found)) {
        // The generic no-address reason is reworded to say what receiving lacks.
        if (failure->reason == net::kNoAddresses) return std::string("no IPv4 address to receive on");
        return std::move(failure->reason);
    }
    return std::get<udp::endpoint>(found);
}

std::optional<std::string> bind_listener(udp::socket& socket, std::string_view address) {
    // A resolver on the socket's own executor, kept only for this one look-up.
    udp::resolver resolver(socket.get_executor());
    const auto target = resolve_listen_address(address, resolver);
    if (const auto* error = std::get_if<std::string>(&target)) return std::string(address) + ": " + *error;
    const auto& endpoint = std::get<udp::endpoint>(target);
    boost::system::error_code ec;
    socket.open(endpoint.protocol(), ec);
    // Bind runs only after a successful open; either error ends in the same "cannot receive on"
    // message.
    if (!ec) socket.bind(endpoint, ec);
    if (ec) return "cannot receive on " + std::string(address) + ": " + ec.message();
    return std::nullopt;
}

}  // namespace tallyvane::companion
