/*
 * Parses the --from argument, decides which datagram senders pass the filter, and notices when a
 * second distinct sender appears. plain turns IPv4-mapped IPv6 addresses into IPv4 before
 * comparing or printing, so a host matches on either socket family.
 */
#include "bridge/senders.hpp"

#include <sstream>

namespace tallyvane::bridge {

namespace {

boost::asio::ip::address plain(const boost::asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    return address;
}

}  // namespace

SenderText read_sender_text(std::string_view text) {
    const std::size_t bracket = text.rfind(']');
    // Only a colon after the last ']' separates a port: "[::1]" has none and "[::1]:9000" has one.
    const std::size_t colon = text.find(':', bracket == std::string_view::npos ? 0 : bracket);
    if (colon != std::string_view::npos) return {std::string(text), true};
    // The appended ":0" gives the resolver a HOST:PORT form; withPort false makes the filter take
    // any port.
    return {std::string(text) + ":0", false};
}

bool takes_from(const std::optional<SenderFilter>& filter, const boost::asio::ip::udp::endpoint& sender) {
    if (!filter) return true;
    if (plain(sender.address()) != plain(filter->host)) return false;
    return !filter->port || *filter->port == sender.port();
}

bool Senders::second_appears(const boost::asio::ip::udp::endpoint& sender) {
    // insert reports true only for a new endpoint, so this is true just once, when the set grows
    // from one to two. A third sender gives false.
    return seen_.insert(sender).second && seen_.size() == 2;
}

std::string second_sender_line(const boost::asio::ip::udp::endpoint& sender) {
    std::ostringstream text;
    text << "datagrams from a second sender, " << boost::asio::ip::udp::endpoint(plain(sender.address()), sender.port())
         << ": two programs are feeding this bridge";
    return text.str();
}

}  // namespace tallyvane::bridge
