#include "feed/datagram_sender.hpp"

#include "feed/destination.hpp"

#include <boost/asio/buffer.hpp>

namespace tallyvane::feed {

using boost::asio::ip::udp;

std::unique_ptr<FeedSocket> open_feed_socket() {
    auto feed = std::make_unique<FeedSocket>();
    feed->socket.open(udp::v4());
    feed->socket.bind({boost::asio::ip::address_v4::any(), 0});
    return feed;
}

std::variant<udp::endpoint, std::string> resolve_destination(std::string_view destination, udp::resolver& resolver) {
    auto parsed = parse_destination(destination);
    if (auto* endpoint = std::get_if<udp::endpoint>(&parsed)) return *endpoint;
    if (auto* error = std::get_if<std::string>(&parsed)) return std::move(*error);
    const auto& [host, port] = std::get<HostAndPort>(parsed);
    // The resolver would take an empty host for this machine's own addresses.
    if (host.empty()) return boost::asio::error::make_error_code(boost::asio::error::host_not_found).message();

    boost::system::error_code ec;
    const auto results = resolver.resolve(host, std::to_string(port), udp::resolver::numeric_service, ec);
    if (ec) return ec.message();
    if (results.empty()) return std::string("no addresses to send data to");
    return results.begin()->endpoint();
}

std::optional<std::string> send_datagram(udp::socket& socket, const udp::endpoint& target, std::string_view text) {
    boost::system::error_code ec;
    socket.send_to(boost::asio::buffer(text.data(), text.size()), target, 0, ec);
    if (ec) return ec.message();
    return std::nullopt;
}

}  // namespace tallyvane::feed
