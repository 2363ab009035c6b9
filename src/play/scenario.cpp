/*
 * Parses a scenario into Steps, one per line. read_step cuts the step's name off the line and
 * looks it up in kSteps. It passes the remaining words, their joined text and the raw rest of the
 * line to that step's reader, which checks its arguments and returns either an Action or a
 * message. Control readers build closures that change a GameState only when a run reaches them, so
 * parsing touches no match. Any bad line makes read_scenario give only that line's message,
 * prefixed with the name and line number.
 */
#include "play/scenario.hpp"

#include "feed/state_datagram.hpp"
#include "feed/datagram_json.hpp"
#include "play/lines.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

namespace tallyvane::play {
namespace {

using Action = std::variant<Control, Goals, Cycles>;
using Read = std::variant<Action, std::string>;

// A step's words after its name, all of them as one text for messages, and the line after the
// name as it stands (for send).
struct Arguments {
    std::vector<std::string_view> words;
    std::string_view all;
    // Starts right after the name, leading space included and # not cut.
    std::string_view rest;
};

bool is_space(char c) { return c == ' ' || c == '\t'; }

// Runs of spaces and tabs separate words, so leading, trailing or doubled spaces give no empty
// words: "a  b " gives a and b.
std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && is_space(text[at])) ++at;
        const std::size_t start = at;
        while (at < text.size() && !is_space(text[at])) ++at;
        if (at > start) words.push_back(text.substr(start, at - start));
    }
    return words;
}

template <typename Number>
std::optional<Number> whole_number(std::string_view text, Number lowest, Number highest) {
    Number value{};
    // from_chars takes no leading + or spaces, and no minus sign for unsigned types. The whole
    // text must be used up, so "12x" fails. Example: whole_number<std::uint32_t>("0", 1, N) parses
    // but is below the range, so it fails.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < lowest || value > highest)
        return std::nullopt;
    return value;
}

std::optional<Team> team(std::string_view word) {
    if (word == "home") return Team::home;
    if (word == "away") return Team::away;
    return std::nullopt;
}

// set NAME=VALUE ...: every member of the datagram, to any value of its type.
Read read_set(const Arguments& in) {
    if (in.words.empty()) return std::string("set wants NAME=VALUE ...");
    std::vector<std::function<void(GameState&)>> changes;
    for (const std::string_view word : in.words) {
        const auto equals = word.find('=');
        if (equals == std::string_view::npos) return "set wants NAME=VALUE, not " + feed::json_quoted(word);
        const std::string_view name = word.substr(0, equals);
        const std::string_view value = word.substr(equals + 1);
        const auto member = std::find_if(feed::kStateMembers.begin(), feed::kStateMembers.end(),
                                         [&](const feed::StateMember& m) { return m.key == name; });
        if (member == feed::kStateMembers.end()) return "unknown member " + feed::json_quoted(name);
        // A member with no integer pointer takes true or false, which goes to mainClockIsRunning.
        if (member->integer == nullptr) {
            if (value != "true" && value != "false")
                return std::string(name) + " wants true or false, not " + feed::json_quoted(value);
            changes.push_back([flag = value == "true"](GameState& s) { s.mainClockIsRunning = flag; });
        } else {
            const auto number = whole_number<std::int32_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                           std::numeric_limits<std::int32_t>::max());
            if (!number)
                return std::string(name) + " wants a whole number from -2147483648 to 2147483647, not " +
                       feed::json_quoted(value);
            // The member pointer and value are captured, so the change is made each time a run
            // reaches the step, for example on every loop pass.
            changes.push_back([field = member->integer, v = *number](GameState& s) { s.*field = v; });
        }
    }
    // All changes of one set line run together in the order written, so a name given twice keeps
    // its last value.
    return Control{[changes = std::move(changes)](GameState& s) {
        for (const auto& change : changes) change(s);
    }};
}

Read read_clock(const Arguments& in, bool run) {
    // start and stop only flip the clock flag and take no words, so "start now" is refused.
    if (!in.words.empty()) return std::string(run ? "start" : "stop") + " takes nothing after it";
    return Control{[run](GameState& s) { s.mainClockIsRunning = run; }};
}

Read read_start(const Arguments& in) { return read_clock(in, true); }
Read read_stop(const Arguments& in) { return read_clock(in, false); }

// goal home|away [N]: N goals as N clicks on the control page.
Read read_goal(const Arguments& in) {
    const std::string usage = "goal wants home or away and a number of goals from 1 to " + std::to_string(kMostGoals);
    if (in.words.empty() || in.words.size() > 2) return usage;
    const auto side = team(in.words[0]);
    if (!side) return usage + ", not " + feed::json_quoted(in.words[0]);
    std::uint32_t count = 1;
    if (in.words.size() == 2) {
        // Example: "goal home 3" gives three increments; "goal home 0" is refused.
        const auto n = whole_number<std::uint32_t>(in.words[1], 1, kMostGoals);
        if (!n) return usage + ", not " + feed::json_quoted(in.words[1]);
        count = *n;
    }
    const auto score = *side == Team::home ? &GameState::scoreHome : &GameState::scoreAway;
    return Control{[score, count](GameState& s) {
        for (std::uint32_t i = 0; i < count; ++i) increment_counter(s.*score);
    }};
}

Read read_period(const Arguments& in) {
    if (in.words.size() != 1 || (in.words[0] != "up" && in.words[0] != "down"))
        return "period wants up or down" + (in.words.empty() ? std::string() : ", not " + feed::json_quoted(in.all));
    if (in.words[0] == "up") return Control{[](GameState& s) { increment_counter(s.period); }};
    return Control{[](GameState& s) { decrement_counter(s.period); }};
}

Read read_penalty(const Arguments& in) {
    const std::string usage = "penalty wants home or away and 1 or 2";
    // Exactly two words: the side, then the penalty number, where only 1 and 2 are taken.
    if (in.words.size() != 2) return usage + (in.words.empty() ? std::string() : ", not " + feed::json_quoted(in.all));
    const auto side = team(in.words[0]);
    if (!side) return usage + ", not " + feed::json_quoted(in.words[0]);
    if (in.words[1] != "1" && in.words[1] != "2") return usage + ", not " + feed::json_quoted(in.words[1]);
    const std::uint8_t number = in.words[1] == "1" ? 1 : 2;
    return Control{[side = *side, number](GameState& s) { start_penalty(s, side, number); }};
}

Read read_goals(const Arguments& in) {
    if (in.words.size() != 1 || (in.words[0] != "random" && in.words[0] != "off"))
        return "goals wants random or off" + (in.words.empty() ? std::string() : ", not " + feed::json_quoted(in.all));
    return Goals{in.words[0] == "random"};
}

Read read_cycles(const Arguments& in, std::string_view name, CycleKind kind) {
    const std::string usage =
        std::string(name) + " wants a number of cycles from 1 to " + std::to_string(kMostCycles);
    if (in.words.size() != 1) return usage + (in.words.empty() ? std::string() : ", not " + feed::json_quoted(in.all));
    // Counts of 0 or above kMostCycles are refused, so a Cycles step always has at least one cycle
    // for ScenarioRun to count up to.
    const auto count = whole_number<std::uint32_t>(in.words[0], 1, kMostCycles);
    if (!count) return usage + ", not " + feed::json_quoted(in.words[0]);
    // The text is left empty; only send fills it.
    return Cycles{kind, *count, {}};
}

Read read_wait(const Arguments& in) { return read_cycles(in, "wait", CycleKind::state); }
Read read_silence(const Arguments& in) { return read_cycles(in, "silence", CycleKind::nothing); }

// send TEXT: the rest of the line after the one space or tab that ends the name, byte for byte;
// send alone sends an empty datagram.
Read read_send(const Arguments& in) {
    // Only one space or tab after the name is dropped: "send  x" sends " x", and a # stays in the
    // text. "send#x" sends an empty datagram, since # ends the name but is not a space.
    const bool text = !in.rest.empty() && is_space(in.rest.front());
    const std::string_view datagram = text ? in.rest.substr(1) : std::string_view();
    if (datagram.size() > kLargestDatagram)
        return "send: " + std::to_string(datagram.size()) + " bytes do not fit in one datagram (" +
               std::to_string(kLargestDatagram) + " at most)";
    return Cycles{CycleKind::text, 1, std::string(datagram)};
}

struct Rule {
    std::string_view name;
    Read (*read)(const Arguments&);
};

// Step names are matched exactly, case included.
constexpr std::array<Rule, 10> kSteps{{
    {"set", read_set},
    {"start", read_start},
    {"stop", read_stop},
    {"goal", read_goal},
    {"period", read_period},
    {"penalty", read_penalty},
    {"goals", read_goals},
    {"wait", read_wait},
    {"silence", read_silence},
    {"send", read_send},
}};

}  // namespace

std::variant<Step, Blank, std::string> read_step(std::string_view line, std::size_t number) {
    // A carriage return from Windows line ends is dropped first, so it ends neither the name nor
    // send's text.
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::size_t start = 0;
    while (start < line.size() && is_space(line[start])) ++start;
    std::size_t end = start;
    while (end < line.size() && !is_space(line[end]) && line[end] != '#') ++end;
    const std::string_view name = line.substr(start, end - start);
    // A line of only spaces, or one whose first non-space is #, has an empty name and is Blank.
    if (name.empty()) return Blank{};

    const auto rule = std::find_if(kSteps.begin(), kSteps.end(), [&](const Rule& r) { return r.name == name; });
    if (rule == kSteps.end()) return "unknown step " + feed::json_quoted(name);
    // Only send takes its text as it stands; anywhere else # starts a comment.
    std::string_view rest = line.substr(end);
    // Cutting at # makes "wait 5 # long" one word, 5.
    rest = rest.substr(0, rest.find('#'));
    auto words = split_words(rest);
    // Spans from the first word to the last in the original line with inner spacing kept, so
    // messages quote the arguments as typed.
    const std::string_view all =
        words.empty() ? std::string_view() : std::string_view(words.front().begin(), words.back().end());
    Read read = rule->read(Arguments{std::move(words), all, line.substr(end)});
    if (auto* error = std::get_if<std::string>(&read)) return std::move(*error);
    return Step{std::move(std::get<Action>(read)), number};
}

std::variant<Scenario, std::string> read_scenario(std::string_view text, std::string_view name) {
    Scenario scenario;
    auto error = for_each_line(text, [&](std::string_view line, std::size_t number) -> std::optional<std::string> {
        auto step = read_step(line, number);
        // Any error makes read_scenario give the message alone, never the steps read before it.
        if (auto* what = std::get_if<std::string>(&step))
            return std::string(name) + ":" + std::to_string(number) + ": " + *what;
        if (auto* found = std::get_if<Step>(&step)) scenario.push_back(std::move(*found));
        return std::nullopt;
    });
    if (error) return std::move(*error);
    return scenario;
}

}  // namespace tallyvane::play
