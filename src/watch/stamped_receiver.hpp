#pragma once

#include "watch/arrival_clock.hpp"

#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tallyvane::watch {

// Has the kernel note each datagram's time of arrival on the bound socket and count the datagrams
// the socket drops, gives it a receive buffer that holds many seconds of backlog (as much as
// the system allows: net.core.rmem_max), and makes it non-blocking. So a datagram read
// late, after a console write that blocked, still has the time it really came. Gives the error
// text when the socket refuses.
std::optional<std::string> stamp_arrivals(boost::asio::ip::udp::socket& socket);

struct Arrival {
    enum class Kind { Datagram, None, Error } kind = Kind::None;
    std::size_t size = 0;                         // of the datagram in the buffer
    std::chrono::system_clock::time_point stamp;  // when the kernel received it, on the system clock
    ClockReading read;                            // both clocks right after it was read
    std::uint32_t drops = 0;                      // the socket's drops so far, as of its arrival (wraps)
};

// Reads one waiting datagram (whole: give a buffer of 65536 bytes) with its time of arrival.
// None when nothing waits; Error for what the socket reports instead of a datagram (an ICMP
// error, say), which is used up by this read.
Arrival receive_stamped(boost::asio::ip::udp::socket& socket, std::span<char> buffer);

}  // namespace tallyvane::watch
