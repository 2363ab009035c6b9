/*
 * Reads UDP datagrams together with the kernel's arrival stamp and the socket's drop count.
 * stamp_arrivals and count_drops set socket options first. receive_stamped then takes one datagram
 * per call with recvmsg and picks the stamp and the count out of its control messages.
 * on_steady_clock moves a stamp onto the monotonic clock, using both clocks as the caller read
 * them at one moment.
 */
#include "net/arrival_stamps.hpp"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>

namespace tallyvane::net {

std::optional<std::string> stamp_arrivals(boost::asio::ip::udp::socket& socket) {
    const int on = 1;
    if (::setsockopt(socket.native_handle(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0)
        return std::string("cannot have arrival times: ") + std::strerror(errno);
    boost::system::error_code ec;
    socket.non_blocking(true, ec);
    if (ec) return "cannot receive without waiting: " + ec.message();
    return std::nullopt;
}

std::chrono::steady_clock::time_point on_steady_clock(std::chrono::system_clock::time_point stamp,
                                                      std::chrono::steady_clock::time_point steadyNow,
                                                      std::chrono::system_clock::time_point systemNow) {
    const auto ago = std::chrono::duration_cast<std::chrono::steady_clock::duration>(systemNow - stamp);
    // Example: systemNow 12.050 s and stamp 12.020 s give an ago of 30 ms, so the result is
    // steadyNow minus 30 ms; a stamp after systemNow, with the clock set back, gives a negative
    // ago and so steadyNow itself.
    return ago > std::chrono::steady_clock::duration::zero() ? steadyNow - ago : steadyNow;
}

std::optional<std::string> count_drops(boost::asio::ip::udp::socket& socket, int bytes) {
    const int on = 1;
    if (::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) != 0)
        return std::string("cannot count the datagrams the socket drops: ") + std::strerror(errno);
    // SO_RCVBUFFORCE passes the system's maximum, but only with CAP_NET_ADMIN: elsewhere it
    // fails and SO_RCVBUF's share stands.
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes);
    return std::nullopt;
}

Arrival receive_stamped(boost::asio::ip::udp::socket& socket, std::span<char> buffer) {
    iovec part{buffer.data(), buffer.size()};
    // This has room for the two control messages the options ask for: the timespec stamp and the
    // 32-bit drop count.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(std::uint32_t))];
    sockaddr_storage sender{};
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof sender;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;

    ssize_t got = 0;
    // A signal during the call is retried rather than reported. With the socket non-blocking, as
    // stamp_arrivals leaves it, an empty queue ends in EAGAIN instead of a wait.
    do got = ::recvmsg(socket.native_handle(), &message, 0);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        const auto kind = errno == EAGAIN || errno == EWOULDBLOCK ? Arrival::Kind::None : Arrival::Kind::Error;
        return {kind, 0, std::nullopt};
    }

    Arrival arrival{Arrival::Kind::Datagram, static_cast<std::size_t>(got), std::nullopt};
    // The sender is copied only when the kernel's length fits the storage it was given.
    if (message.msg_namelen <= sizeof sender) {
        std::memcpy(arrival.from.data(), &sender, message.msg_namelen);
        arrival.from.resize(message.msg_namelen);
    }
    for (cmsghdr* item = CMSG_FIRSTHDR(&message); item != nullptr; item = CMSG_NXTHDR(&message, item)) {
        if (item->cmsg_level != SOL_SOCKET) continue;
        // Absent while the socket has dropped none.
        if (item->cmsg_type == SO_RXQ_OVFL) std::memcpy(&arrival.drops, CMSG_DATA(item), sizeof arrival.drops);
        if (item->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec stamp{};
        std::memcpy(&stamp, CMSG_DATA(item), sizeof stamp);
        // The stamp is wall-clock time since the epoch: it is summed in nanoseconds, then cast to
        // the system clock's own tick.
        const auto since = std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec);
        arrival.at = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
    }
    return arrival;
}

}  // namespace tallyvane::net
