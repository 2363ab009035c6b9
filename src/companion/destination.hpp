#pragma once

#include <boost/asio/ip/udp.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallyvane::companion {

// Where a companion sends to: "HOST:PORT" (a bare port already given 127.0.0.1), looked up
// again for every datagram as the tool does. The look-up blocks the sender's event loop, which
// only a name, never an address, can make slow.
struct Destination {
    std::string address;
    std::string lastError;  // said once until a datagram goes out again
};

struct SendOutcome {
    bool sent = false;
    // "PROGRAM: ADDRESS: REASON" when this send failed otherwise than the one before: one line
    // per interruption, as the tool says its own.
    std::optional<std::string> news;
};

// The destinations of a command line's [HOST:]PORT texts, a bare port given 127.0.0.1.
std::vector<Destination> destinations_of(const std::vector<std::string>& addresses);

// Sends bytes to the destination from socket (an IPv4 socket).
SendOutcome send_to(Destination& destination, std::string_view program, boost::asio::ip::udp::socket& socket,
                    boost::asio::ip::udp::resolver& resolver, std::string_view bytes);

// A destination the command line must refuse: one that no look-up can mend (a malformed text,
// an IPv6 address, port 0), as the tool stops its feed for one. Gives the reason.
std::optional<std::string> refused_destination(std::string_view address);

}  // namespace tallyvane::companion
