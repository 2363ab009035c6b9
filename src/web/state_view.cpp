#include "web/state_view.hpp"

#include "web/decimal.hpp"

namespace tallyvane::web {

void write_state_view(const GameState& state, std::string& out) {
    constexpr std::string_view indent = "        ";
    const auto line = [&](std::string_view label, std::int32_t value, std::string_view unit) {
        out.append(indent).append("<p>").append(label).append(": ");
        append_decimal(out, value);
        out.append(unit).append("</p>\n");
    };
    out.clear();
    out.append("\n").append(indent).append("<h2>Game State:</h2>\n");
    line("Main Clock", state.mainClock, "");
    line("Score Home", state.scoreHome, "");
    line("Score Away", state.scoreAway, "");
    line("Period", state.period, "");
    out.append(indent).append("<p>Is Running: ").append(state.mainClockIsRunning ? "true" : "false").append("</p>\n");
    line("Home Penalty 1", state.penHome1, " seconds");
    line("Home Penalty 2", state.penHome2, " seconds");
    line("Away Penalty 1", state.penAway1, " seconds");
    line("Away Penalty 2", state.penAway2, " seconds");
    out.append("    ");
}

}  // namespace tallyvane::web
