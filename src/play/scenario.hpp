#pragma once

#include "game_state.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tallyvane::play {

// A change to the match between two datagrams: set, start, stop, goal, period, penalty.
struct Control {
    std::function<void(GameState&)> change;
};

// goals random|off: whether the match's own goal simulation runs.
struct Goals {
    bool random;
};

// What each of a step's cycles sends before the match goes on by one running second.
enum class CycleKind {
    state,    // wait: the state as it is
    nothing,  // silence: the link is down
    text,     // send: a datagram as written
};

struct Cycles {
    CycleKind kind;
    std::uint32_t count;
    std::string text;  // for CycleKind::text
};

struct Step {
    std::variant<Control, Goals, Cycles> action;
    std::size_t line;
};

using Scenario = std::vector<Step>;

// The most cycles one wait or silence may ask for, and the most goals one goal step may add.
inline constexpr std::uint32_t kMostCycles = 1000000;
inline constexpr std::uint32_t kMostGoals = 1000000;
// The largest payload of a UDP datagram over IPv4.
inline constexpr std::size_t kLargestDatagram = 65507;

// One line of a scenario: a step, nothing (blank or a comment), or what is wrong with it.
struct Blank {};
std::variant<Step, Blank, std::string> read_step(std::string_view line, std::size_t number);

// A whole scenario, or "NAME:LINE: what is wrong" for its first bad line.
std::variant<Scenario, std::string> read_scenario(std::string_view text, std::string_view name);

}  // namespace tallyvane::play
