#include "companion/listen_address.hpp"

#include "feed/datagram_sender.hpp"

namespace tallyvane::companion {

using boost::asio::ip::udp;

std::string with_default_host(std::string_view address) {
    if (address.find(':') == std::string_view::npos) return "127.0.0.1:" + std::string(address);
    return std::string(address);
}

std::optional<std::string> bind_listener(udp::socket& socket, std::string_view address) {
    udp::resolver resolver(socket.get_executor());
    const auto target = feed::resolve_destination(with_default_host(address), resolver);
    if (const auto* error = std::get_if<std::string>(&target)) return std::string(address) + ": " + *error;
    const auto& endpoint = std::get<udp::endpoint>(target);
    boost::system::error_code ec;
    socket.open(endpoint.protocol(), ec);
    if (!ec) socket.bind(endpoint, ec);
    if (ec) return "cannot receive on " + std::string(address) + ": " + ec.message();
    return std::nullopt;
}

}  // namespace tallyvane::companion
