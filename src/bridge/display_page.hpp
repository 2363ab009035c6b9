#pragma once

#include <string_view>

namespace tallyvane::bridge {

// GET /: the reference display, one self-contained page (its own script and styles, nothing
// fetched from elsewhere) drawn from /feed. Each element that shows a member has the member's
// name as its id and exactly the text the page shows as its text. "?overlay" gives it a
// transparent background.
extern const std::string_view kDisplayPage;

}  // namespace tallyvane::bridge
