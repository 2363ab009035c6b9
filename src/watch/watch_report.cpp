/*
 * Turns observations and the summary into the watcher's output: compact JSON lines whose members
 * keep their insertion order, and the terminal board. Board::update folds each observation into
 * state kept between redraws, and Board::lines renders that state at a given moment, so the
 * silence shown can grow without new datagrams. cut_to_width, fit_to_terminal and wrap_to_width
 * keep every line within the terminal's cells so that none wraps. summary_text gives the person's
 * one-line summary.
 */
#include "watch/watch_report.hpp"

#include "feed/state_datagram.hpp"
#include "feed/datagram_json.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

namespace tallyvane::watch {
namespace {

using ordered = nlohmann::ordered_json;

// Compact and on one line, with non-ASCII left as UTF-8; invalid UTF-8 in a string is replaced
// with U+FFFD instead of making dump throw.
std::string dump(const ordered& value) { return value.dump(-1, ' ', false, ordered::error_handler_t::replace); }

// mm:ss for values in range; anything else as the plain number it is.
std::string clock_text(std::int32_t seconds, std::int32_t longest) {
    // For example, 754 with longest 1200 gives "12:34", while -1 or 1201 come out as "-1" and
    // "1201".
    if (seconds < 0 || seconds > longest) return std::to_string(seconds);
    char text[8];
    std::snprintf(text, sizeof text, "%d:%02d", seconds / 60, seconds % 60);
    return text;
}

// For example "#17 late: " followed by the problem's text.
std::string problem_line(std::uint64_t seq, const Problem& problem) {
    std::string line = "#";
    line.append(std::to_string(seq)).append(" ").append(code_name(problem.code)).append(": ").append(problem.text);
    return line;
}

// "1 datagram", "2 datagrams"
std::string counted(std::uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string json_line(const Observation& seen) {
    ordered line;
    line["seq"] = seen.seq;
    line["t_ms"] = seen.t.count();
    // Null for the first datagram, which has no slot before it to measure from.
    line["interval_ms"] = seen.interval ? ordered(seen.interval->count()) : ordered(nullptr);
    line["bytes"] = seen.bytes;
    // The tool's own text, so the members come in the datagram's order.
    line["state"] = seen.state ? ordered::parse(feed::state_datagram_text(*seen.state)) : ordered(nullptr);
    line["problems"] = ordered::array();
    for (const Problem& problem : seen.problems)
        line["problems"].push_back({{"code", code_name(problem.code)}, {"text", problem.text}});
    // Last and written by hand: the text may hold escapes that the JSON library does not take.
    std::string text = dump(line);
    // A dumped object ends in "}", so dropping it lets the hand-written text member go inside the
    // same object before the brace is closed again.
    text.pop_back();
    return text.append(R"(,"text":)").append(feed::json_text(seen.text)).append("}");
}

std::string json_summary(const Summary& summary) {
    ordered byCode = ordered::object();
    // Every code appears, zeros included, in kCodes order, so the set of members never changes.
    for (const Code code : kCodes) byCode[std::string(code_name(code))] = summary.byCode[static_cast<std::size_t>(code)];
    // The keys stay present as nulls when no interval was ever measured.
    ordered intervals = {{"median", nullptr}, {"p99", nullptr}, {"max", nullptr}};
    if (summary.intervals) {
        intervals["median"] = summary.intervals->median.count();
        intervals["p99"] = summary.intervals->p99.count();
        intervals["max"] = summary.intervals->max.count();
    }
    ordered body;
    body["datagrams"] = summary.datagrams;
    body["problems"] = summary.problems;
    body["by_code"] = std::move(byCode);
    body["interval_ms"] = std::move(intervals);
    body["drift_ppm"] = summary.driftPpm ? ordered(*summary.driftPpm) : ordered(nullptr);
    body["dropped"] = summary.dropped;
    return dump({{"summary", std::move(body)}});
}

// This line stands until the first update replaces it.
Board::Board(const std::string& address, const Timing& timing)
    : timing_(timing), datagramLine_("waiting for the first datagram on " + address) {}

void Board::update(const Observation& seen) {
    // A copy or a reordered datagram shows no newer state than the board has.
    const bool tookCycle = std::none_of(seen.problems.begin(), seen.problems.end(), [](const Problem& problem) {
        return problem.code == Code::Duplicate || problem.code == Code::Reordered;
    });
    // A datagram without a state leaves the last shown state in place.
    if (seen.state && tookCycle) state_ = seen.state;
    // In milliseconds since the start, the same base as lines' now, so silence is measured from
    // here.
    lastArrival_ = seen.t;
    datagramLine_ = "datagram " + std::to_string(seen.seq) + ", " + counted(seen.bytes, "byte", "bytes") + ", ";
    datagramLine_ += seen.interval ? "interval " + std::to_string(seen.interval->count()) + " ms" : "the first";
    if (seen.driftPpm) datagramLine_ += ", drift " + std::to_string(*seen.driftPpm) + " ppm";
    if (!seen.state) datagramLine_ += ", no state in it";
    for (const Problem& problem : seen.problems) {
        problems_.push_back(problem_line(seen.seq, problem));
        // Only the latest kProblemLines (10) lines are kept, the oldest going first.
        if (problems_.size() > kProblemLines) problems_.pop_front();
    }
    // Counts every problem, including those no longer listed, so lines can tell that only the
    // latest are shown.
    problemCount_ += seen.problems.size();
    dropped_ += seen.dropped;
}

std::vector<std::string> Board::lines(std::chrono::milliseconds now) const {
    std::vector<std::string> lines;
    if (state_) {
        const GameState& s = *state_;
        lines.push_back("  HOME " + std::to_string(s.scoreHome) + " : " + std::to_string(s.scoreAway) + " AWAY    " +
                        clock_text(s.mainClock, kPeriodLength) + (s.mainClockIsRunning ? "  running" : "  stopped") +
                        "    period " + std::to_string(s.period));
        lines.push_back("  penalties  home " + clock_text(s.penHome1, kPenaltyLength) + "  " +
                        clock_text(s.penHome2, kPenaltyLength) + "    away " + clock_text(s.penAway1, kPenaltyLength) +
                        "  " + clock_text(s.penAway2, kPenaltyLength));
    } else {
        lines.push_back("  no state yet");
        // An empty second line keeps the lines below on the same rows as once a state arrives.
        lines.push_back("");
    }
    lines.push_back("  " + datagramLine_);
    if (lastArrival_) {
        const auto silent = now - *lastArrival_;
        // Silence shows only past interval plus tolerance and after a full second. With interval
        // 1000 and tolerance 200, 1100 ms shows nothing and 1250 ms shows "silent for 1 s", since
        // the cast truncates.
        if (silent > timing_.interval + timing_.tolerance && silent >= std::chrono::seconds(1))
            lines.push_back("  silent for " +
                            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(silent).count()) + " s");
    }
    if (dropped_ > 0) lines.push_back("  dropped by this watcher: " + std::to_string(dropped_));
    lines.push_back("  problems: " + std::to_string(problemCount_) +
                    (problemCount_ > problems_.size() ? " (the latest " + std::to_string(problems_.size()) + " below)" : ""));
    for (const std::string& problem : problems_) lines.push_back("  " + problem);
    return lines;
}

std::string cut_to_width(std::string_view text, std::size_t columns) {
    // With no known width, the text is returned uncut.
    if (columns == 0) return std::string(text);
    std::size_t used = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // A byte of 0x80 or above starts a character counted as two cells; its continuation bytes
        // (10xxxxxx) are skipped below. For "abé" in 3 columns, a and b use 2 cells, é would make
        // 4, so "ab" is returned.
        const std::size_t cells = lead < 0x80 ? 1 : 2;
        if (used + cells > columns) break;
        used += cells;
        // Past the continuation bytes of this character.
        do ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80);
    }
    return std::string(text.substr(0, i));
}

std::vector<std::string> fit_to_terminal(std::vector<std::string> lines, std::size_t columns, std::size_t rows) {
    // With 24 rows, 23 lines are kept so the cursor has the last row; 0 rows (unknown) or 1 row
    // leaves the count alone.
    if (rows > 1 && lines.size() > rows - 1) lines.resize(rows - 1);
    for (std::string& line : lines) line = cut_to_width(line, columns);
    return lines;
}

std::string summary_text(const Summary& summary) {
    // For example "12 datagrams, 2 problems (late 1, lost 1); interval median 1000 ms, p99 1180
    // ms, max 1200 ms". Only codes with a count are listed, in kCodes order.
    std::string text = counted(summary.datagrams, "datagram", "datagrams") + ", " +
                       counted(summary.problems, "problem", "problems");
    std::string codes;
    for (const Code code : kCodes) {
        if (const auto count = summary.byCode[static_cast<std::size_t>(code)])
            codes += (codes.empty() ? "" : ", ") + std::string(code_name(code)) + " " + std::to_string(count);
    }
    if (!codes.empty()) text += " (" + codes + ")";
    if (summary.intervals) {
        text += "; interval median " + std::to_string(summary.intervals->median.count()) + " ms, p99 " +
                std::to_string(summary.intervals->p99.count()) + " ms, max " +
                std::to_string(summary.intervals->max.count()) + " ms";
    }
    if (summary.driftPpm) text += "; drift " + std::to_string(*summary.driftPpm) + " ppm";
    if (summary.dropped > 0) text += "; dropped by this watcher: " + std::to_string(summary.dropped);
    return text;
}

std::vector<std::string> wrap_to_width(std::string_view text, std::size_t columns) {
    std::vector<std::string> lines;
    std::string line;
    while (!text.empty()) {
        // Words are split at single spaces.
        const std::size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        text = space == std::string_view::npos ? std::string_view{} : text.substr(space + 1);
        const std::string joined = line.empty() ? std::string(word) : line + " " + std::string(word);
        // The joined line fits when cut_to_width keeps all of its bytes.
        if (columns == 0 || cut_to_width(joined, columns).size() == joined.size()) {
            line = joined;
            continue;
        }
        if (!line.empty()) lines.push_back(std::move(line));
        // A word wider than the terminal goes on in pieces.
        line = std::string(word);
        // Full-width pieces are emitted while the rest is still too wide, and the remainder stays
        // in line to join the next words. An empty piece, which happens when one two-cell
        // character meets one column, stops the loop so it cannot spin.
        for (std::string piece = cut_to_width(line, columns); !piece.empty() && piece.size() < line.size();
             piece = cut_to_width(line, columns)) {
            lines.push_back(piece);
            line.erase(0, piece.size());
        }
    }
    // An empty text still gives one empty line. For example "ab cd ef" in 5 columns gives "ab cd"
    // and "ef".
    if (!line.empty() || lines.empty()) lines.push_back(std::move(line));
    return lines;
}

}  // namespace tallyvane::watch
