#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallyvane::judge {

// The name under which the page's script hands what it sees to the judge.
inline constexpr std::string_view kSeenBinding = "tallyvaneJudgeSeen";
// A function the script leaves on the page: for each selector "found", "none" or "bad".
inline constexpr std::string_view kCheckFunction = "tallyvaneJudgeCheck";

// The script put into every document the page loads: on every change of the DOM it reads the
// visible text of the first element each selector matches and hands the texts that changed,
// with the page's high-resolution time from its time origin (ms since 1970), to kSeenBinding as
// {"t":MS,"seen":[[INDEX,"TEXT" or null],...]} (null: no element).
std::string page_watch_script(const std::vector<std::string>& selectors);

// What one such call says: the page's time, and per selector index its text or no element.
struct PageSeen {
    double pageMs = 0;
    std::vector<std::pair<std::size_t, std::optional<std::string>>> texts;
};
// Nothing for a payload that is not of that shape.
std::optional<PageSeen> read_page_seen(std::string_view payload, std::size_t selectors);

}  // namespace tallyvane::judge
