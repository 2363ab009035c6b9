#pragma once

#include "game_state.hpp"
#include "watch/problem.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace tallyvane::watch {

// What a datagram's bytes say: the state when the text is an object whose nine members are
// all there once with values of their type, and every way the text differs from the one the
// tool writes (`not-json` and `format` problems only; values are judged elsewhere).
struct Reading {
    std::optional<GameState> state;
    std::vector<Problem> problems;
};

// Reads any bytes, up to a whole UDP payload; never throws.
Reading read_datagram(std::string_view bytes);

}  // namespace tallyvane::watch
