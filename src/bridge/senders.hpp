#pragma once

#include <boost/asio/ip/udp.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <set>

namespace tallyvane::bridge {

// --from HOST[:PORT]: the one sender the bridge takes datagrams from, from any port of that
// host when none is given.
struct SenderFilter {
    boost::asio::ip::address host;
    std::optional<unsigned short> port;
};

// "HOST" or "HOST:PORT" of --from (an IPv6 address in brackets) as the text to look up, and
// whether it names a port.
struct SenderText {
    std::string address;  // "HOST:PORT", the port 0 when none was given
    bool withPort = false;
};
SenderText read_sender_text(std::string_view text);

// Whether a datagram from `sender` is taken: always without a filter. An IPv4 sender reaching
// an IPv6 socket is compared as IPv4.
bool takes_from(const std::optional<SenderFilter>& filter, const boost::asio::ip::udp::endpoint& sender);

// The senders the bridge has taken datagrams from.
class Senders {
public:
    // True for the second one ever seen: two programs feed the bridge.
    bool second_appears(const boost::asio::ip::udp::endpoint& sender);
    std::size_t count() const { return seen_.size(); }

private:
    std::set<boost::asio::ip::udp::endpoint> seen_;
};

// "datagrams from a second sender, 127.0.0.1:PORT: two programs are feeding this bridge"
std::string second_sender_line(const boost::asio::ip::udp::endpoint& sender);

}  // namespace tallyvane::bridge
