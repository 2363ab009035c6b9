#pragma once

#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tallyvane::net {

// Has the kernel note each datagram's time of arrival on the bound socket and makes it
// non-blocking, so that a datagram read late (the program busy, or the machine holding it up)
// is still timed from when it came. Gives the error text when the socket refuses.
std::optional<std::string> stamp_arrivals(boost::asio::ip::udp::socket& socket);

// The kernel's stamp is on the system clock, which can be set; schedules run on the
// monotonic one. Both clocks read at one moment give the stamp's place on the monotonic clock;
// never later than that moment, should the system clock have been set back meanwhile.
std::chrono::steady_clock::time_point on_steady_clock(std::chrono::system_clock::time_point stamp,
                                                      std::chrono::steady_clock::time_point steadyNow,
                                                      std::chrono::system_clock::time_point systemNow);

struct Arrival {
    enum class Kind { Datagram, None, Error } kind = Kind::None;
    std::size_t size = 0;                                    // of the datagram in the buffer
    std::optional<std::chrono::system_clock::time_point> at;  // the kernel's stamp, if it gave one
    std::uint32_t drops = 0;  // with SO_RXQ_OVFL on: the socket's drops so far, as of this arrival (wraps)
    boost::asio::ip::udp::endpoint from{};  // the sender
};

// Has the socket count the datagrams it drops when its buffer is full (each arrival then
// carries the count so far), and gives it room for `bytes` of waiting datagrams: as much as
// net.core.rmem_max allows, or more where the program may exceed it (root). Gives the error
// text when the socket cannot count its drops.
std::optional<std::string> count_drops(boost::asio::ip::udp::socket& socket, int bytes);

// Reads one waiting datagram (whole: give a buffer of 65536 bytes) with its kernel stamp. None
// when nothing waits; Error for what the socket reports instead of a datagram (an ICMP error,
// say), which this read uses up.
Arrival receive_stamped(boost::asio::ip::udp::socket& socket, std::span<char> buffer);

}  // namespace tallyvane::net
