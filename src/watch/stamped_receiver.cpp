#include "watch/stamped_receiver.hpp"

#include "net/arrival_stamps.hpp"

namespace tallyvane::watch {

std::optional<std::string> stamp_arrivals(boost::asio::ip::udp::socket& socket) {
    // A full buffer drops what comes next: counted, so those are never taken for the feed's losses.
    // A second of the tool's feed is one small datagram, but a fast player's may be hundreds:
    // ask for 4 MiB (the system may grant less) so that a long pause of the console loses none.
    if (auto error = net::count_drops(socket, 4 << 20)) return error;
    return net::stamp_arrivals(socket);
}

Arrival receive_stamped(boost::asio::ip::udp::socket& socket, std::span<char> buffer) {
    const net::Arrival read = net::receive_stamped(socket, buffer);
    Arrival arrival;
    if (read.kind == net::Arrival::Kind::None) return arrival;
    if (read.kind == net::Arrival::Kind::Error) {
        arrival.kind = Arrival::Kind::Error;
        return arrival;
    }
    arrival.read = ClockReading{std::chrono::system_clock::now(), std::chrono::steady_clock::now()};
    arrival.kind = Arrival::Kind::Datagram;
    arrival.size = read.size;
    arrival.stamp = read.at.value_or(arrival.read.system);
    arrival.drops = read.drops;
    return arrival;
}

}  // namespace tallyvane::watch
