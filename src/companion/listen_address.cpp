#include "companion/listen_address.hpp"

#include "feed/destination.hpp"

#include <algorithm>
#include <vector>

namespace tallyvane::companion {

using boost::asio::ip::udp;

std::string with_default_host(std::string_view address) {
    if (address.find(':') == std::string_view::npos) return "127.0.0.1:" + std::string(address);
    return std::string(address);
}

std::optional<udp::endpoint> receiving_endpoint(std::span<const udp::endpoint> found) {
    if (found.empty()) return std::nullopt;
    const auto v4 = std::find_if(found.begin(), found.end(), [](const udp::endpoint& e) { return e.address().is_v4(); });
    return v4 != found.end() ? *v4 : found.front();
}

std::variant<udp::endpoint, std::string> resolve_listen_address(std::string_view address, udp::resolver& resolver) {
    auto parsed = feed::parse_destination(with_default_host(address));
    if (auto* endpoint = std::get_if<udp::endpoint>(&parsed)) return *endpoint;
    if (auto* error = std::get_if<std::string>(&parsed)) return std::move(*error);
    const auto& [host, port] = std::get<feed::HostAndPort>(parsed);
    // The resolver would take an empty host for this machine's own addresses.
    if (host.empty()) return boost::asio::error::make_error_code(boost::asio::error::host_not_found).message();

    boost::system::error_code ec;
    const auto results = resolver.resolve(host, std::to_string(port), udp::resolver::numeric_service, ec);
    if (ec) return ec.message();
    std::vector<udp::endpoint> found;
    for (const auto& result : results) found.push_back(result.endpoint());
    if (const auto endpoint = receiving_endpoint(found)) return *endpoint;
    return std::string("no addresses to receive on");
}

std::optional<std::string> bind_listener(udp::socket& socket, std::string_view address) {
    udp::resolver resolver(socket.get_executor());
    const auto target = resolve_listen_address(address, resolver);
    if (const auto* error = std::get_if<std::string>(&target)) return std::string(address) + ": " + *error;
    const auto& endpoint = std::get<udp::endpoint>(target);
    boost::system::error_code ec;
    socket.open(endpoint.protocol(), ec);
    if (!ec) socket.bind(endpoint, ec);
    if (ec) return "cannot receive on " + std::string(address) + ": " + ec.message();
    return std::nullopt;
}

}  // namespace tallyvane::companion
