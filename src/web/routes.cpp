#include "web/routes.hpp"

#include "decimal.hpp"
#include "web/control_page.hpp"
#include "web/htmx_script.hpp"
#include "web/penalty_number.hpp"
#include "web/state_view.hpp"

#include <optional>

namespace tallyvane::web {
namespace {

using boost::beast::http::status;

constexpr std::string_view kParameter = "{number}";

Answer plain(status code, std::string_view body) { return {code, {}, body}; }

Answer counted(const HandlerInput& in, std::string_view label, std::int32_t value) {
    in.scratch.assign(label);
    append_decimal(in.scratch, value);
    return plain(status::ok, in.scratch);
}

// Sets the penalty timer the number names, first or second of one side.
Answer start_penalty(const HandlerInput& in, std::int32_t GameState::*first, std::int32_t GameState::*second,
                     std::string_view firstText, std::string_view secondText) {
    const auto match = in.match.lock();
    if (in.number == 1) {
        (*match).*first = kPenaltyLength;
        return plain(status::ok, firstText);
    }
    if (in.number == 2) {
        (*match).*second = kPenaltyLength;
        return plain(status::ok, secondText);
    }
    return plain(status::bad_request, "Invalid penalty number");
}

// Matches path against a template segment by segment. Gives the parameter's segment (empty
// when the template has none), or nothing when the path does not fit.
std::optional<std::string_view> match_template(std::string_view pathTemplate, std::string_view path) {
    std::string_view parameter;
    for (;;) {
        const auto templateEnd = pathTemplate.find('/');
        const auto pathEnd = path.find('/');
        const auto wanted = pathTemplate.substr(0, templateEnd);
        const auto segment = path.substr(0, pathEnd);
        if (wanted == kParameter) {
            if (segment.empty()) return std::nullopt;
            parameter = segment;
        } else if (wanted != segment) {
            return std::nullopt;
        }
        if (templateEnd == std::string_view::npos || pathEnd == std::string_view::npos) {
            if (templateEnd != pathEnd) return std::nullopt;
            return parameter;
        }
        pathTemplate.remove_prefix(templateEnd + 1);
        path.remove_prefix(pathEnd + 1);
    }
}

}  // namespace

namespace handlers {

Answer index(const HandlerInput&) { return {status::ok, "text/html; charset=utf-8", kControlPage}; }

Answer state(const HandlerInput& in) {
    const auto match = in.match.lock();
    write_state_view(*match, match.feed_stop_reason(), in.scratch);
    return {status::ok, "text/html", in.scratch};
}

// The page names the file by its version, so a browser may keep it for good.
Answer htmx(const HandlerInput&) {
    return {status::ok, "text/javascript; charset=utf-8", htmx_script(), "public, max-age=31536000, immutable"};
}

Answer start(const HandlerInput& in) {
    in.match.lock()->mainClockIsRunning = true;
    return plain(status::ok, "Counter started");
}

Answer stop(const HandlerInput& in) {
    in.match.lock()->mainClockIsRunning = false;
    return plain(status::ok, "Counter stopped");
}

Answer increment_period(const HandlerInput& in) {
    const auto match = in.match.lock();
    increment_counter(match->period);
    return counted(in, "Period: ", match->period);
}

Answer decrement_period(const HandlerInput& in) {
    const auto match = in.match.lock();
    decrement_counter(match->period);
    return counted(in, "Period: ", match->period);
}

Answer increment_home(const HandlerInput& in) {
    const auto match = in.match.lock();
    increment_counter(match->scoreHome);
    return counted(in, "Home score: ", match->scoreHome);
}

Answer increment_away(const HandlerInput& in) {
    const auto match = in.match.lock();
    increment_counter(match->scoreAway);
    return counted(in, "Away score: ", match->scoreAway);
}

Answer penalty_home(const HandlerInput& in) {
    return start_penalty(in, &GameState::penHome1, &GameState::penHome2, "Home penalty 1 started",
                         "Home penalty 2 started");
}

Answer penalty_away(const HandlerInput& in) {
    return start_penalty(in, &GameState::penAway1, &GameState::penAway2, "Away penalty 1 started",
                         "Away penalty 2 started");
}

}  // namespace handlers

Answer dispatch(const SharedGameState& match, boost::beast::http::verb method, std::string_view target,
                std::string& scratch) {
    const std::string_view path = target.substr(0, target.find('?'));
    for (const Route& route : kRoutes) {
        if (route.method != method) continue;
        const auto segment = match_template(route.pathTemplate, path);
        if (!segment) continue;
        std::uint8_t number = 0;
        if (!segment->empty()) {  // only a template with {number} gives a segment
            const auto parsed = parse_penalty_number(*segment);
            if (!parsed) {
                write_unparsable_segment(*segment, scratch);
                return {status::not_found, kPlainText, scratch};
            }
            number = *parsed;
        }
        return route.handler(HandlerInput{match, number, scratch});
    }
    return plain(status::not_found, {});
}

}  // namespace tallyvane::web
