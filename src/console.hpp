#pragma once

#include <string_view>

namespace tallyvane::console {

// Each writes text plus one line feed with a single write, so a reader on a pipe sees whole
// lines at once. A closed or failing stream drops the line; it never stops the caller.
void out_line(std::string_view text);
void err_line(std::string_view text);

}  // namespace tallyvane::console
