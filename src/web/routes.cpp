#include "web/routes.hpp"

#include "decimal.hpp"
#include "web/control_page.hpp"
#include "web/htmx_script.hpp"
#include "web/penalty_number.hpp"
#include "web/state_view.hpp"

#include <algorithm>
#include <optional>

namespace tallyvane::web {
namespace {

using boost::beast::http::status;

constexpr std::string_view kParameter = "{number}";

// A route reads a penalty number exactly when its handler takes one.
static_assert(std::ranges::all_of(kRoutes, [](const Route& route) {
    const bool readsNumber = route.pathTemplate.find(kParameter) != std::string_view::npos;
    return readsNumber == std::holds_alternative<PenaltyHandler>(route.handler);
}));

// The control answers and the empty 404 go out with no Content-Type header at all.
Answer without_content_type(status code, std::string_view body) { return {code, {}, body}; }

// "Period: 3" and the like: a counter's label and its new value, written into scratch.
Answer labelled_number(std::string& scratch, std::string_view label, std::int32_t value) {
    scratch.assign(label);
    append_decimal(scratch, value);
    return without_content_type(status::ok, scratch);
}

// Starts the penalty timer the number names, first or second of one side.
Answer penalty(const HandlerInput& in, Team team, std::uint8_t number, std::string_view firstText,
               std::string_view secondText) {
    if (!start_penalty(*in.match.lock(), team, number))
        return without_content_type(status::bad_request, "Invalid penalty number");
    return without_content_type(status::ok, number == 1 ? firstText : secondText);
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
    // Copied under the lock and written out after it, so that the workers seldom wait for each
    // other (each wait costs a futex call on both sides).
    GameState state;
    std::string feedNotice;
    {
        const auto match = in.match.lock();
        state = *match;
        feedNotice = match.feed_notice();
    }
    write_state_view(state, feedNotice, in.scratch);
    return {status::ok, "text/html", in.scratch};
}

// The page names the file by its version, so a browser may keep it for good.
Answer htmx(const HandlerInput&) {
    return {status::ok, "text/javascript; charset=utf-8", htmx_script(), "public, max-age=31536000, immutable"};
}

Answer start(const HandlerInput& in) {
    in.match.lock()->mainClockIsRunning = true;
    return without_content_type(status::ok, "Counter started");
}

Answer stop(const HandlerInput& in) {
    in.match.lock()->mainClockIsRunning = false;
    return without_content_type(status::ok, "Counter stopped");
}

Answer increment_period(const HandlerInput& in) {
    const auto match = in.match.lock();
    increment_counter(match->period);
    return labelled_number(in.scratch, "Period: ", match->period);
}

Answer decrement_period(const HandlerInput& in) {
    const auto match = in.match.lock();
    decrement_counter(match->period);
    return labelled_number(in.scratch, "Period: ", match->period);
}

Answer increment_home(const HandlerInput& in) {
    const auto match = in.match.lock();
    increment_counter(match->scoreHome);
    return labelled_number(in.scratch, "Home score: ", match->scoreHome);
}

Answer increment_away(const HandlerInput& in) {
    const auto match = in.match.lock();
    increment_counter(match->scoreAway);
    return labelled_number(in.scratch, "Away score: ", match->scoreAway);
}

Answer penalty_home(const HandlerInput& in, std::uint8_t number) {
    return penalty(in, Team::home, number, "Home penalty 1 started", "Home penalty 2 started");
}

Answer penalty_away(const HandlerInput& in, std::uint8_t number) {
    return penalty(in, Team::away, number, "Away penalty 1 started", "Away penalty 2 started");
}

}  // namespace handlers

Answer dispatch(const SharedGameState& match, boost::beast::http::verb method, std::string_view target,
                std::string& scratch) {
    const std::string_view path = target.substr(0, target.find('?'));
    for (const Route& route : kRoutes) {
        if (route.method != method) continue;
        const auto segment = match_template(route.pathTemplate, path);
        if (!segment) continue;
        const HandlerInput in{match, scratch};
        if (const auto* handler = std::get_if<Handler>(&route.handler)) return (*handler)(in);
        const auto number = parse_penalty_number(*segment);
        if (!number) {
            write_unparsable_segment(*segment, scratch);
            return {status::not_found, kPlainText, scratch};
        }
        return std::get<PenaltyHandler>(route.handler)(in, *number);
    }
    return without_content_type(status::not_found, {});
}

}  // namespace tallyvane::web
