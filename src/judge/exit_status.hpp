#pragma once

#include "companion/command_line.hpp"

namespace tallyvane::judge {

// The judge's exit statuses, for a CI job to tell a display's faults from a run that could not
// judge it.
inline constexpr int kAllOk = 0;                                    // every verdict ok
inline constexpr int kNotOk = 1;                                    // a verdict not ok
inline constexpr int kBadCommandLine = companion::kBadCommandLine;  // 2: also one the page refutes
inline constexpr int kCouldNotJudge = 3;  // Chromium missing or dead, the page not loaded or not readable

}  // namespace tallyvane::judge
