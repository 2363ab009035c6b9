#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tallyvane::judge {

// Why Chromium ended, as its log says, for the judge's one line: the message of its first
// FATAL line; without one, the last error of its own that is not one of the lines every run
// on a server prints (no D-Bus, no CPU frequency, the Debian wrapper's shell noise). Nothing
// when the log gives no reason. At most 200 characters, control characters as spaces.
std::optional<std::string> chromium_reason(std::string_view log);

}  // namespace tallyvane::judge
