#pragma once

#include <string_view>

namespace tallyvane::web {

// The control page, the same bytes for every request.
extern const std::string_view kControlPage;

}  // namespace tallyvane::web
