#pragma once

#include <span>

namespace tallyvane {

// Start-up and the process's whole life: reads the destination from the command line, starts
// the feed and serves the control interface until interrupted. Gives the exit status.
int run_tool(std::span<char*> args);

}  // namespace tallyvane
