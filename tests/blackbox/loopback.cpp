/*
 * Loopback helpers the black-box tests use to talk to the running tool. Display binds a UDP socket
 * and returns each datagram with its arrival time moved onto the steady clock. HttpConnection is a
 * TCP client that keeps received bytes in a buffer and cuts one Content-Length-framed response at
 * a time out of it, so pipelined answers wait there for the next read. request() builds the bytes
 * of a request, and exchange() sends them on a fresh connection. wait_until_serving polls the
 * control port until /state answers, and occupy_control_port holds that port. Failures to set up a
 * socket throw std::system_error; a refused connect or a failed read gives an empty optional.
 */
#include "loopback.hpp"

#include <arpa/inet.h>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <system_error>
#include <unistd.h>

namespace tallyvane::blackbox {
namespace {

// Reads errno when it throws, so call it straight after the failing call, before anything else can
// change errno.
[[noreturn]] void throw_last_error(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

const sockaddr* as_sockaddr(const sockaddr_in& address) { return reinterpret_cast<const sockaddr*>(&address); }

// Retries a poll cut short by a signal, passing the same deadline each time. Returns false on
// timeout and on any other poll error.
bool wait_readable(int fd, Clock::time_point deadline) {
    pollfd entry{fd, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, poll_timeout(deadline));
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

// Compares header names ignoring ASCII case. Each char is cast to unsigned char because passing
// std::tolower a negative value is undefined.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Strips only spaces and tabs, the whitespace allowed around a header value.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

// Port 0 lets the kernel pick a free port, which getsockname then reads back. everyAddress binds
// INADDR_ANY so that datagrams sent to another local address, such as one added to lo, also
// arrive. SO_TIMESTAMPNS has the kernel attach a nanosecond receive stamp to each datagram.
Display::Display(std::uint16_t port, bool everyAddress) : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    if (!fd_) throw_last_error("socket");
    sockaddr_in address = loopback(port);
    if (everyAddress) address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd_.get(), as_sockaddr(address), sizeof address) != 0) throw_last_error("bind");
    const int on = 1;
    if (::setsockopt(fd_.get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) throw_last_error("SO_TIMESTAMPNS");
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&bound), &size) != 0) throw_last_error("getsockname");
    port_ = ntohs(bound.sin_port);
}

std::string Display::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::optional<std::string> Display::receive(Clock::duration timeout) {
    auto datagram = receive_stamped(timeout);
    if (!datagram) return std::nullopt;
    return std::move(datagram->text);
}

// The 65536-byte buffer holds any UDP payload, and the control buffer is aligned and sized for one
// timespec stamp.
std::optional<StampedDatagram> Display::receive_stamped(Clock::duration timeout) {
    if (!wait_readable(fd_.get(), Clock::now() + timeout)) return std::nullopt;
    std::array<char, 65536> datagram{};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(timespec))> control{};
    iovec data{datagram.data(), datagram.size()};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    const ssize_t got = ::recvmsg(fd_.get(), &message, 0);
    if (got < 0) return std::nullopt;
    // The kernel's stamp is on the wall clock; taken onto the steady clock at once, so a stamp
    // is as good as the moment of arrival however late this reads it.
    const auto steadyNow = Clock::now();
    const auto wallNow = std::chrono::system_clock::now();
    // If no stamp comes with the datagram, the time it was read stands in for its arrival.
    Clock::time_point arrival = steadyNow;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec stamp{};
        std::memcpy(&stamp, CMSG_DATA(header), sizeof stamp);
        const auto wall = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));
        // Takes the stamp's age on the wall clock off the steady reading. For example, a stamp at
        // wall 10.000 s read at wall 10.250 s gives an arrival 250 ms before steadyNow.
        arrival = steadyNow - std::chrono::duration_cast<Clock::duration>(wallNow - wall);
    }
    return StampedDatagram{std::string(datagram.data(), static_cast<std::size_t>(got)), arrival};
}

// Counts every header whose name matches, ignoring case, so duplicates show up as a count above 1.
std::size_t HttpResponse::count(std::string_view name) const {
    std::size_t found = 0;
    for (const auto& [key, value] : headers) found += equal_ignoring_case(key, name) ? 1 : 0;
    return found;
}

// Returns the value of the first match only.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equal_ignoring_case(key, name)) return value;
    }
    return std::nullopt;
}

// Only the socket call throws. A connect that fails, for example because nothing listens yet,
// returns no value, and wait_until_serving relies on that to retry.
std::optional<HttpConnection> HttpConnection::open(std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) throw_last_error("socket");
    const sockaddr_in address = loopback(port);
    if (::connect(fd.get(), as_sockaddr(address), sizeof address) != 0) return std::nullopt;
    return HttpConnection(std::move(fd));
}

// Loops because send may take only part of the bytes, and a send interrupted by a signal is
// retried. Any other error throws.
void HttpConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL: a server that has closed must fail this call, not kill the test run.
        const ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            throw_last_error("send");
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

// Appends at most 8192 bytes per call. It returns false on timeout, and on end of stream or a read
// error, which also sets ended_. Once ended_ is set it never reads again.
bool HttpConnection::fill(Clock::time_point deadline) {
    if (ended_ || !wait_readable(fd_.get(), deadline)) return false;
    std::array<char, 8192> chunk{};
    for (;;) {
        const ssize_t got = ::recv(fd_.get(), chunk.data(), chunk.size(), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ended_ = true;
            return false;
        }
        buffer_.append(chunk.data(), static_cast<std::size_t>(got));
        return true;
    }
}

std::optional<HttpResponse> HttpConnection::read_response(Clock::duration timeout, bool toHead) {
    const auto deadline = Clock::now() + timeout;
    std::size_t headEnd = 0;
    while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
        if (!fill(deadline)) return std::nullopt;
    }

    HttpResponse response;
    // Keeps the last header's CRLF, so every header line in the loop below ends with CRLF.
    std::string_view head = std::string_view(buffer_).substr(0, headEnd + 2);
    auto lineEnd = head.find("\r\n");
    response.statusLine = head.substr(0, lineEnd);
    head.remove_prefix(lineEnd + 2);
    while (!head.empty()) {
        lineEnd = head.find("\r\n");
        const std::string_view line = head.substr(0, lineEnd);
        const auto colon = line.find(':');
        // A header line without a colon makes the whole response count as unreadable.
        if (colon == std::string_view::npos) return std::nullopt;
        response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
        head.remove_prefix(lineEnd + 2);
    }

    std::size_t bodySize = 0;
    // A 1xx, 204 or 304 answer has no body and need not say so.
    const std::string_view code = std::string_view(response.statusLine).substr(9, 3);
    if (!toHead && !code.starts_with('1') && code != "204" && code != "304") {
        // Every answer of this server carries a Content-Length; anything else counts as a failure.
        const auto length = response.header("Content-Length");
        if (!length || response.count("Transfer-Encoding") != 0) return std::nullopt;
        bodySize = std::stoul(*length);
    }
    // For example, with "\r\n\r\n" found at offset 96 and a Content-Length of 13, the body is
    // bytes 100 to 112. The erase then removes the first 113 bytes and leaves any pipelined answer
    // at the front of buffer_.
    const std::size_t bodyStart = headEnd + 4;
    while (buffer_.size() < bodyStart + bodySize) {
        if (!fill(deadline)) return std::nullopt;
    }
    response.body = buffer_.substr(bodyStart, bodySize);
    buffer_.erase(0, bodyStart + bodySize);
    return response;
}

// Drains the connection until fill fails. The result is true only if the peer ended the stream and
// no unread byte remains; a timeout or extra data gives false.
bool HttpConnection::closed_by_server(Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    while (fill(deadline)) {
    }
    return ended_ && buffer_.empty();
}

// Builds a request line and the given header lines, which must each end in CRLF, then the blank
// line. It adds no body.
std::string request(std::string_view method, std::string_view target, std::string_view headerLines,
                    std::string_view version) {
    std::string bytes;
    bytes.append(method).append(" ").append(target).append(" ").append(version).append("\r\n");
    bytes.append(headerLines).append("\r\n");
    return bytes;
}

// Opens one connection per request and gives no value if the connect is refused.
std::optional<HttpResponse> exchange(std::string_view requestBytes, Clock::duration timeout, std::uint16_t port) {
    auto connection = HttpConnection::open(port);
    if (!connection) return std::nullopt;
    connection->send(requestBytes);
    return connection->read_response(timeout, requestBytes.starts_with("HEAD "));
}

// Once a connection is accepted, the result of that single GET is final and there is no retry. A
// refused connect waits 20 ms for the tool to exit, which both paces the attempts and stops early
// if the tool has died.
bool wait_until_serving(ToolProcess& tool, Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (auto connection = HttpConnection::open()) {
            connection->send(request("GET", "/state"));
            const auto response = connection->read_response(deadline - Clock::now());
            return response && response->statusLine == "HTTP/1.1 200 OK" && tool.running();
        }
        // Refused: the server has not bound yet. Pace the retries by waiting for the tool to end.
        if (tool.wait_exit(std::chrono::milliseconds(20))) return false;
    }
    return false;
}

UniqueFd occupy_control_port() {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) throw_last_error("socket");
    // Earlier runs leave connections to 8080 in TIME_WAIT; they must not stop us holding the port.
    const int on = 1;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) throw_last_error("setsockopt");
    const sockaddr_in address = loopback(kControlPort);
    if (::bind(fd.get(), as_sockaddr(address), sizeof address) != 0) throw_last_error("bind 127.0.0.1:8080");
    // Listening, like a real server: a bound but idle socket would let a SO_REUSEADDR bind through.
    if (::listen(fd.get(), 1) != 0) throw_last_error("listen");
    return fd;
}

}  // namespace tallyvane::blackbox
