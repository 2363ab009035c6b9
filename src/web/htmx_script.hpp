#pragma once

#include <string_view>

namespace tallyvane::web {

// htmx 1.9.10's dist/htmx.min.js exactly as published, compiled into the binary: the control
// page loads it from here when its CDN copy does not load (no internet at the test bench).
std::string_view htmx_script();

}  // namespace tallyvane::web
