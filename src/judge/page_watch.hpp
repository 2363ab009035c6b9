#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallyvane::judge {

// The world of its own in which the judge's script, its binding and every evaluation the judge
// makes run: the page's own script shares the DOM with it but none of its globals, so it can
// neither call the binding nor bend the clocks the script reads.
inline constexpr std::string_view kJudgeWorld = "tallyvane-judge";
// The name under which the page's script hands what it sees to the judge.
inline constexpr std::string_view kSeenBinding = "tallyvaneJudgeSeen";
// A function the script leaves in its world: for each query "found", "none" or "bad".
inline constexpr std::string_view kCheckFunction = "tallyvaneJudgeCheck";

// Where a member's element is looked for: CSS selectors, each after the first matched inside the
// open shadow root of an element the one before it matched ("host >>> #inner"); the first
// element found counts. Looked for in the document, and also inside every open shadow root when
// inShadowRoots (a member's default element, found by its id wherever it is).
struct ElementQuery {
    std::vector<std::string> parts;
    bool inShadowRoots = false;
};

// A selector split at its ">>>" combinators (none inside quotes or after a backslash), each part
// trimmed of whitespace. An empty part stays, for the page to refuse as no selector.
std::vector<std::string> selector_parts(std::string_view selector);

// The script put into every document the page loads, in kJudgeWorld: at every change of the DOM
// (open shadow roots included), at every frame while an animation runs, and every 200 ms
// whatever happens, it reads the text each query's element shows and hands the texts that
// changed, with the page's high-resolution time from its time origin (ms since 1970), to
// kSeenBinding as {"t":MS,"seen":[[INDEX,"TEXT" or null],...]} (null: no element). An element
// shows its innerText only while it is rendered and visible (not hidden by display, visibility
// or opacity, its own or an ancestor's, and with a box that is not empty); otherwise "". An
// element with a shadow root or a slot in it is read part by part, its shadow roots' and slots'
// text included (innerText stops at them).
std::string page_watch_script(const std::vector<ElementQuery>& queries);

// What one such call says: the page's time, and per query index its text or no element.
struct PageSeen {
    double pageMs = 0;
    std::vector<std::pair<std::size_t, std::optional<std::string>>> texts;
};
// Nothing for a payload that is not of that shape.
std::optional<PageSeen> read_page_seen(std::string_view payload, std::size_t queries);

}  // namespace tallyvane::judge
