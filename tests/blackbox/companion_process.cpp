/*
 * Helpers for black-box tests: sending a UDP datagram to loopback, waiting until the tested
 * program has bound its UDP port, reading its exit status and splitting output into lines.
 * Readiness is seen by scanning the system's UDP socket table rather than by probing the port.
 */
#include "companion_process.hpp"

#include "loopback.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <system_error>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace tallyvane::blackbox {
namespace {

// Whether a UDP socket is bound to 127.0.0.1 at the port, as the system lists them.
bool bound(std::uint16_t port) {
    std::ifstream table("/proc/net/udp");
    char wanted[32];
    // The port goes as four upper-case hex digits, e.g. 8080 as "1F90", followed by the space that
    // ends the field.
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X ", port);
    for (std::string line; std::getline(table, line);) {
        if (line.find(wanted) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

void send_datagram(std::uint16_t port, std::string_view bytes) {
    const UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::sendto(fd.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
        throw std::system_error(errno, std::generic_category(), "sendto");
}

std::uint16_t free_port() { return Display().port(); }

std::string loopback(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

bool wait_until_bound(ToolProcess& program, std::uint16_t port) {
    using namespace std::chrono_literals;
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
        if (bound(port)) return true;
        // Each wait is also the 10 ms pause between polls, and an exit ends the wait at once with
        // false instead of running out the 10 s.
        if (program.wait_exit(10ms)) return false;
    }
    return false;
}

std::optional<int> exit_code(ToolProcess& program, Clock::duration timeout) {
    const auto status = program.wait_exit(timeout);
    // A timeout and a death by signal both give nullopt.
    if (!status || !WIFEXITED(*status)) return std::nullopt;
    return WEXITSTATUS(*status);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops each newline, so "a\n\nb\n" gives "a", "", "b" with no empty last line.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace tallyvane::blackbox
