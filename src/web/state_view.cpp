/*
 * Renders the game state as the HTML fragment the control page polls, escaping any text placed
 * into it. The fixed part is built in a stack buffer sized for its longest form and copied into
 * out once. The optional notice has no length bound, so it is appended to out afterwards.
 */
#include "web/state_view.hpp"

#include "decimal.hpp"

#include <cstring>
#include <string_view>

namespace tallyvane::web {
namespace {

constexpr std::size_t kLongestView = 423;  // every counter at -2147483648, and "false"

// Writes pieces into a buffer of the longest view's size; polled every second by every open page.
class ViewWriter {
public:
    void text(std::string_view piece) {
        // Nothing here checks for room: every fixed piece and number that write_state_view writes
        // must fit in kLongestView, so adding a field means raising it.
        std::memcpy(end_, piece.data(), piece.size());
        end_ += piece.size();
    }
    void number(std::int32_t value) { end_ = write_decimal(end_, value); }
    // The view points into this object's buffer, so it is valid only while the writer lives.
    std::string_view written() const { return {buffer_, static_cast<std::size_t>(end_ - buffer_)}; }

private:
    char buffer_[kLongestView];
    char* end_ = buffer_;
};

// The notice's reason comes from the resolver or the system; it is text, never markup.
void append_html_escaped(std::string_view text, std::string& out) {
    for (const char c : text) {
        switch (c) {
            case '&': out.append("&amp;"); break;
            case '<': out.append("&lt;"); break;
            case '>': out.append("&gt;"); break;
            case '"': out.append("&quot;"); break;
            case '\'': out.append("&#39;"); break;
            // Other bytes, including those of non-ASCII UTF-8, pass through unchanged.
            default: out.push_back(c);
        }
    }
}

}  // namespace

void write_state_view(const GameState& state, std::string_view feedNotice, std::string& out) {
    ViewWriter view;
    view.text("\n        <h2>Game State:</h2>\n        <p>Main Clock: ");
    view.number(state.mainClock);
    view.text("</p>\n        <p>Score Home: ");
    view.number(state.scoreHome);
    view.text("</p>\n        <p>Score Away: ");
    view.number(state.scoreAway);
    view.text("</p>\n        <p>Period: ");
    view.number(state.period);
    view.text(state.mainClockIsRunning ? "</p>\n        <p>Is Running: true" : "</p>\n        <p>Is Running: false");
    view.text("</p>\n        <p>Home Penalty 1: ");
    view.number(state.penHome1);
    view.text(" seconds</p>\n        <p>Home Penalty 2: ");
    view.number(state.penHome2);
    view.text(" seconds</p>\n        <p>Away Penalty 1: ");
    view.number(state.penAway1);
    view.text(" seconds</p>\n        <p>Away Penalty 2: ");
    view.number(state.penAway2);
    view.text(" seconds</p>\n");
    // Copied here, before view goes out of scope.
    out.assign(view.written());
    if (!feedNotice.empty()) {
        out.append("        <p>");
        append_html_escaped(feedNotice, out);
        out.append("</p>\n");
    }
    out.append("    ");
}

}  // namespace tallyvane::web
