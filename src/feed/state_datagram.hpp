#pragma once

#include "game_state.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tallyvane::feed {

// The datagram's nine members in the order the text has them, each with the field it shows.
struct StateMember {
    std::string_view key;
    std::int32_t GameState::*integer;  // null for mainClockIsRunning, the one flag
};
inline constexpr std::array<StateMember, 9> kStateMembers{{
    {"mainClock", &GameState::mainClock},
    {"mainClockIsRunning", nullptr},
    {"penAway1", &GameState::penAway1},
    {"penAway2", &GameState::penAway2},
    {"penHome1", &GameState::penHome1},
    {"penHome2", &GameState::penHome2},
    {"period", &GameState::period},
    {"scoreAway", &GameState::scoreAway},
    {"scoreHome", &GameState::scoreHome},
}};

// The whole state as compact JSON, keys in ascending byte order.
std::string state_datagram_text(const GameState& state);

}  // namespace tallyvane::feed
