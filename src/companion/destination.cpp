/*
 * Builds the companions' destinations and sends each datagram to them. Each destination keeps its
 * last error text, so a failure that repeats prints one line.
 */
#include "companion/destination.hpp"

#include "companion/listen_address.hpp"
#include "net/datagram_socket.hpp"
#include "net/udp_address.hpp"

namespace tallyvane::companion {

std::vector<Destination> destinations_of(const std::vector<std::string>& addresses) {
    std::vector<Destination> destinations;
    // Addresses keep their order, and a duplicate stays a second destination.
    for (const std::string& address : addresses) destinations.push_back({with_default_host(address), {}});
    return destinations;
}

SendOutcome send_to(Destination& destination, std::string_view program, boost::asio::ip::udp::socket& socket,
                    boost::asio::ip::udp::resolver& resolver, std::string_view bytes) {
    // Looked up anew for every datagram, so a name that changes its address takes effect on the
    // next send.
    const auto error =
        net::send_to_target(socket, net::look_up_ipv4(destination.address, resolver), bytes);
    if (!error) {
        // Forgetting the reason lets the next failure, even with the same reason, be reported
        // again.
        destination.lastError.clear();
        return {true, std::nullopt};
    }
    // Same reason as last time: not sent and no line, so a lasting outage prints once until a send
    // succeeds.
    if (*error == destination.lastError) return {};
    destination.lastError = *error;
    return {false, std::string(program) + ": " + destination.address + ": " + *error};
}

std::optional<std::string> refused_destination(std::string_view address) {
    const auto answer = net::answer_without_look_up(address);
    if (!answer) return std::nullopt;  // a name: looked up when sending
    // A literal address can still be refused for good, for answers that no later look-up could
    // change.
    return net::lasting_failure(*answer);
}

}  // namespace tallyvane::companion
