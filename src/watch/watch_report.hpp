#pragma once

#include "watch/watch_session.hpp"

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace tallyvane::watch {

// {"seq":N,"t_ms":...,"interval_ms":...,"bytes":...,"state":{...} or null,"problems":[...],
//  "text":"..."}, the text as json_text writes it.
std::string json_line(const Observation& seen);
// {"summary":{"datagrams":...,"problems":...,"by_code":{...},"interval_ms":{...},"drift_ppm":...,"dropped":...}}
std::string json_summary(const Summary& summary);

// What the terminal shows: the latest complete state as a scoreboard, the latest datagram,
// how long the feed has been silent and the most recent problems, each line without its
// line end.
class Board {
public:
    static constexpr std::size_t kProblemLines = 10;

    // address: where the watcher receives, as it is shown while it waits.
    Board(const std::string& address, const Timing& timing);

    void update(const Observation& seen);
    // The board `now` after the watcher started (the time base of Observation::t).
    std::vector<std::string> lines(std::chrono::milliseconds now) const;

private:
    Timing timing_;
    std::optional<GameState> state_;
    std::optional<std::chrono::milliseconds> lastArrival_;
    std::string datagramLine_;
    std::deque<std::string> problems_;
    std::uint64_t problemCount_ = 0;
    std::uint64_t dropped_ = 0;  // by the watcher's own socket
};

// The text's first characters that fill at most `columns` cells of a terminal, cut at a
// character's boundary. A character beyond ASCII counts as two cells, as wide ones take, so
// the text never wraps. 0 columns: the text as it is.
std::string cut_to_width(std::string_view text, std::size_t columns);

// The board's lines as they fit a terminal of that size: each cut to the width, and one row
// left free for the cursor below them. 0 for a size the terminal does not tell.
std::vector<std::string> fit_to_terminal(std::vector<std::string> lines, std::size_t columns, std::size_t rows);

// The summary for a person: one line.
std::string summary_text(const Summary& summary);

// The text in lines that fill at most `columns` cells, broken at its spaces (a word wider than
// that in pieces), so that it can be written below the board and nothing is lost. 0 columns:
// one line.
std::vector<std::string> wrap_to_width(std::string_view text, std::size_t columns);

}  // namespace tallyvane::watch
