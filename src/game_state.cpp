#include "game_state.hpp"

#include <limits>

namespace tallyvane {

void increment_counter(std::int32_t& counter) {
    if (counter < std::numeric_limits<std::int32_t>::max()) ++counter;
}

void decrement_counter(std::int32_t& counter) {
    if (counter > std::numeric_limits<std::int32_t>::min()) --counter;
}

SharedGameState SharedGameState::create() {
    return SharedGameState(std::make_shared<Shared>());
}

}  // namespace tallyvane
