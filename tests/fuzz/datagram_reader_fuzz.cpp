// Checks the watcher's datagram reader on any bytes: it never fails, it finds nothing wrong
// only in the tool's own text, and the tool's text of any state reads back as that state.
#include "feed/state_datagram.hpp"
#include "watch/datagram_reader.hpp"

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto reading = tallyvane::watch::read_datagram(bytes);
    for (const auto& problem : reading.problems) {
        if (problem.text.empty()) std::abort();
    }
    if (reading.problems.empty() && (!reading.state || tallyvane::feed::state_datagram_text(*reading.state) != bytes))
        std::abort();

    // The same bytes taken as a record's nine values.
    tallyvane::GameState state;
    std::int32_t values[8] = {};
    std::memcpy(values, data, std::min(size, sizeof values));
    state.mainClock = values[0];
    state.scoreHome = values[1];
    state.scoreAway = values[2];
    state.period = values[3];
    state.penHome1 = values[4];
    state.penHome2 = values[5];
    state.penAway1 = values[6];
    state.penAway2 = values[7];
    state.mainClockIsRunning = size > sizeof values && (data[sizeof values] & 1) != 0;
    const auto again = tallyvane::watch::read_datagram(tallyvane::feed::state_datagram_text(state));
    if (!again.problems.empty() || !again.state || !(*again.state == state)) std::abort();
    return 0;
}
