#include "watch/stamped_receiver.hpp"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>

namespace tallyvane::watch {

std::optional<std::string> stamp_arrivals(boost::asio::ip::udp::socket& socket) {
    const int on = 1;
    if (::setsockopt(socket.native_handle(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0)
        return std::string("cannot have arrival times: ") + std::strerror(errno);
    // A full buffer drops what comes next: counted, so those are never taken for the feed's losses.
    if (::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) != 0)
        return std::string("cannot count the datagrams the socket drops: ") + std::strerror(errno);
    // A second of the tool's feed is one small datagram, but a fast player's may be hundreds:
    // ask for 4 MiB (the system may grant less) so that a long pause of the console loses none.
    const int bytes = 4 << 20;
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    boost::system::error_code ec;
    socket.non_blocking(true, ec);
    if (ec) return "cannot receive without waiting: " + ec.message();
    return std::nullopt;
}

Arrival receive_stamped(boost::asio::ip::udp::socket& socket, std::span<char> buffer) {
    iovec part{buffer.data(), buffer.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(std::uint32_t))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;

    ssize_t got = 0;
    do got = ::recvmsg(socket.native_handle(), &message, 0);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        Arrival nothing;
        if (errno != EAGAIN && errno != EWOULDBLOCK) nothing.kind = Arrival::Kind::Error;
        return nothing;
    }

    const ClockReading read{std::chrono::system_clock::now(), std::chrono::steady_clock::now()};
    Arrival arrival{Arrival::Kind::Datagram, static_cast<std::size_t>(got), read.system, read};
    for (cmsghdr* item = CMSG_FIRSTHDR(&message); item != nullptr; item = CMSG_NXTHDR(&message, item)) {
        if (item->cmsg_level != SOL_SOCKET) continue;
        // Absent while the socket has dropped none.
        if (item->cmsg_type == SO_RXQ_OVFL) std::memcpy(&arrival.drops, CMSG_DATA(item), sizeof arrival.drops);
        if (item->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec stamp{};
        std::memcpy(&stamp, CMSG_DATA(item), sizeof stamp);
        arrival.stamp = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));
    }
    return arrival;
}

}  // namespace tallyvane::watch
