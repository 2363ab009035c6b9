#pragma once

#include <span>

namespace tallyvane {

// Start-up and the process's whole life: reads the destination from the command line, starts
// the feed and serves the control interface until SIGINT or SIGTERM. Ends the process itself,
// with status 0 after a stop request and 1 after a failed start-up.
[[noreturn]] void run_tool(std::span<char*> args);

}  // namespace tallyvane
