#include "feed/state_datagram.hpp"

#include <nlohmann/json.hpp>

namespace tallyvane::feed {

std::string state_datagram_text(const GameState& state) {
    // nlohmann::json objects are ordered maps, so the keys come out in byte order.
    const nlohmann::json object = {
        {"mainClock", state.mainClock}, {"mainClockIsRunning", state.mainClockIsRunning},
        {"penAway1", state.penAway1},   {"penAway2", state.penAway2},
        {"penHome1", state.penHome1},   {"penHome2", state.penHome2},
        {"period", state.period},       {"scoreAway", state.scoreAway},
        {"scoreHome", state.scoreHome},
    };
    return object.dump();
}

}  // namespace tallyvane::feed
