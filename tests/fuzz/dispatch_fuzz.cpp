// Runs any method and target through the route table: it must answer one of the statuses the
// routes give, change at most one field, and change nothing at all when it refuses.
#include "game_state.hpp"
#include "web/routes.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

namespace http = boost::beast::http;

// Counts differing fields, each comparison adding 0 or 1.
int changed_fields(const tallyvane::GameState& a, const tallyvane::GameState& b) {
    return (a.mainClock != b.mainClock) + (a.scoreHome != b.scoreHome) + (a.scoreAway != b.scoreAway) +
           (a.period != b.period) + (a.penHome1 != b.penHome1) + (a.penHome2 != b.penHome2) +
           (a.penAway1 != b.penAway1) + (a.penAway2 != b.penAway2) +
           (a.mainClockIsRunning != b.mainClockIsRunning);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An empty input has no byte to pick the method from.
    if (size == 0) return 0;
    // The first byte, taken modulo one past unlink, always lands on a value from 0 through unlink,
    // so any byte names a verb in the enumeration.
    const auto method = static_cast<http::verb>(data[0] % (static_cast<int>(http::verb::unlink) + 1));
    const std::string target(reinterpret_cast<const char*>(data + 1), size - 1);

    // A fresh match for each input, so every run starts from the same state.
    const auto match = tallyvane::SharedGameState::create();
    const tallyvane::GameState before = *match.lock();
    std::string scratch;
    const auto answer = tallyvane::web::dispatch(match, method, target, scratch);
    const tallyvane::GameState after = *match.lock();

    switch (answer.status) {
        case http::status::ok:
            // A success may change one field at most, and never the main clock.
            if (changed_fields(before, after) > 1 || after.mainClock != before.mainClock) std::abort();
            break;
        case http::status::bad_request:
            // The only refusal the routes give is for a bad penalty number, and it leaves the
            // state as it was.
            if (answer.body != "Invalid penalty number" || after != before) std::abort();
            break;
        case http::status::not_found:
            if (after != before) std::abort();
            // A body comes with a content type and a content type with a body, and a body is a
            // single line.
            if (answer.contentType.empty() != answer.body.empty()) std::abort();
            if (answer.body.find('\n') != std::string_view::npos) std::abort();
            break;
        // Any status outside these three fails the run.
        default:
            std::abort();
    }
    return 0;
}
