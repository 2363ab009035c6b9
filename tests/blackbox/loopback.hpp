#pragma once

#include "tool_process.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallyvane::blackbox {

inline constexpr std::uint16_t kControlPort = 8080;

// Generous waits, for a loaded machine or a sanitizer: an answer, a feed cycle (a little over
// one second).
inline constexpr std::chrono::seconds kAnswerTimeout{5};
inline constexpr std::chrono::seconds kCycleTimeout{3};

// A UDP socket on 127.0.0.1 standing in for the display the tool feeds.
class Display {
public:
    // At a port the system picks, or at the given one; on every address of the machine where
    // the test adds addresses of its own. Throws std::system_error when it cannot bind.
    explicit Display(std::uint16_t port = 0, bool everyAddress = false);

    std::uint16_t port() const { return port_; }
    // "127.0.0.1:<port>", the tool's destination argument for this display.
    std::string address() const;
    // The payload of the next datagram; nothing if none comes within the timeout.
    std::optional<std::string> receive(Clock::duration timeout);

    struct Arrival {
        std::string payload;
        std::chrono::system_clock::time_point at;  // the kernel's time of arrival
    };
    // The next datagram with the time it came, however late it is read.
    std::optional<Arrival> receive_stamped(Clock::duration timeout);

private:
    UniqueFd fd_;
    std::uint16_t port_ = 0;
};

struct HttpResponse {
    std::string statusLine;  // e.g. "HTTP/1.1 404 Not Found", without the line end
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::size_t count(std::string_view name) const;
    // The value of the first header of that name (names compare case-insensitively).
    std::optional<std::string> header(std::string_view name) const;
};

// One TCP connection to the control server at 127.0.0.1:8080 (or another port on 127.0.0.1)
// that sends exact bytes and reads raw responses, framed by Content-Length only.
class HttpConnection {
public:
    // Nothing when the connection is refused.
    static std::optional<HttpConnection> open(std::uint16_t port = kControlPort);

    void send(std::string_view bytes);
    // The next response; nothing if it is not complete within the timeout or the server closes
    // first. A response to HEAD has no body whatever its Content-Length says.
    std::optional<HttpResponse> read_response(Clock::duration timeout, bool toHead = false);
    // True once the server has closed the connection without sending anything more.
    bool closed_by_server(Clock::duration timeout);
    int fd() const { return fd_.get(); }

private:
    explicit HttpConnection(UniqueFd fd) : fd_(std::move(fd)) {}
    // Reads more into buffer_; false on timeout or end of stream.
    bool fill(Clock::time_point deadline);

    UniqueFd fd_;
    std::string buffer_;
    bool ended_ = false;
};

// The bytes of one request: request line, the given header lines (each ending "\r\n") and the
// empty line. The default header names this machine the way a browser on it would.
std::string request(std::string_view method, std::string_view target,
                    std::string_view headerLines = "Host: localhost:8080\r\n", std::string_view version = "HTTP/1.1");

// Sends one request on a fresh connection and reads its answer.
std::optional<HttpResponse> exchange(std::string_view requestBytes, Clock::duration timeout = std::chrono::seconds(5),
                                     std::uint16_t port = kControlPort);

// Waits until the tool answers GET /state, or it has ended, or the timeout passes. Once this is
// true the server runs and has its signal handling in place.
bool wait_until_serving(ToolProcess& tool, Clock::duration timeout);

// A listening socket on 127.0.0.1:8080, holding the port so that the tool cannot bind it.
UniqueFd occupy_control_port();

}  // namespace tallyvane::blackbox
