#pragma once

// What the tests of the companion programs share: free ports, waiting for a program to bind,
// its exit code and its output as lines.

#include "tool_process.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallyvane::blackbox {

// A UDP port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_port();

std::string loopback(std::uint16_t port);

// Sends bytes as one datagram to 127.0.0.1 at the port. Throws std::system_error.
void send_datagram(std::uint16_t port, std::string_view bytes);

// Waits until the program has bound a UDP socket to 127.0.0.1 at the port (or has ended).
bool wait_until_bound(ToolProcess& program, std::uint16_t port);

// The exit status of a program that ended within the timeout.
std::optional<int> exit_code(ToolProcess& program, Clock::duration timeout = std::chrono::seconds(15));

std::vector<std::string> lines_of(const std::string& text);

}  // namespace tallyvane::blackbox
