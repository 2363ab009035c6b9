/*
 * Sends text datagrams from an IPv4 socket bound to any port. System errors and failed look-ups
 * come back as error text rather than exceptions; only open_ipv4_sender throws.
 */
#include "net/datagram_socket.hpp"

#include <boost/asio/buffer.hpp>

namespace tallyvane::net {

using boost::asio::ip::udp;

void open_ipv4_sender(udp::socket& socket) {
    socket.open(udp::v4());
    socket.bind({boost::asio::ip::address_v4::any(), 0});
}

std::optional<std::string> send_datagram(udp::socket& socket, const udp::endpoint& target, std::string_view text) {
    boost::system::error_code ec;
    socket.send_to(boost::asio::buffer(text.data(), text.size()), target, 0, ec);
    if (ec) return ec.message();
    return std::nullopt;
}

std::optional<std::string> send_to_target(udp::socket& socket, const std::variant<udp::endpoint, LookupFailure>& target,
                                          std::string_view text) {
    // A failed look-up comes back as its reason, and the socket is not touched.
    if (const auto* failure = std::get_if<LookupFailure>(&target)) return failure->reason;
    return send_datagram(socket, std::get<udp::endpoint>(target), text);
}

}  // namespace tallyvane::net
