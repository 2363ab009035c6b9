#pragma once

#include "game_state.hpp"
#include "web/answer.hpp"

#include <boost/beast/http/verb.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace tallyvane::web {

// What every handler gets: the match and a buffer to write its body into.
struct HandlerInput {
    const SharedGameState& match;
    std::string& scratch;
};

using Handler = Answer (*)(const HandlerInput&);
// A penalty route's handler also gets the number its path names.
using PenaltyHandler = Answer (*)(const HandlerInput&, std::uint8_t number);

struct Route {
    boost::beast::http::verb method;
    std::string_view pathTemplate;  // "{number}" stands for one segment read as a penalty number
    std::variant<Handler, PenaltyHandler> handler;
};

namespace handlers {
Answer index(const HandlerInput&);
Answer state(const HandlerInput&);
Answer htmx(const HandlerInput&);
Answer start(const HandlerInput&);
Answer stop(const HandlerInput&);
Answer increment_period(const HandlerInput&);
Answer decrement_period(const HandlerInput&);
Answer increment_home(const HandlerInput&);
Answer increment_away(const HandlerInput&);
Answer penalty_home(const HandlerInput&, std::uint8_t number);
Answer penalty_away(const HandlerInput&, std::uint8_t number);
}  // namespace handlers

inline constexpr std::array<Route, 11> kRoutes{{
    {boost::beast::http::verb::get, "/", handlers::index},
    {boost::beast::http::verb::get, "/state", handlers::state},
    {boost::beast::http::verb::get, "/htmx.min.js", handlers::htmx},
    {boost::beast::http::verb::post, "/start", handlers::start},
    {boost::beast::http::verb::post, "/stop", handlers::stop},
    {boost::beast::http::verb::post, "/increment_period", handlers::increment_period},
    {boost::beast::http::verb::post, "/decrement_period", handlers::decrement_period},
    {boost::beast::http::verb::post, "/increment_home", handlers::increment_home},
    {boost::beast::http::verb::post, "/increment_away", handlers::increment_away},
    {boost::beast::http::verb::post, "/penalty_home/{number}", handlers::penalty_home},
    {boost::beast::http::verb::post, "/penalty_away/{number}", handlers::penalty_away},
}};

// Finds the route for method and request target (a query string is ignored) and runs it.
// Anything no route takes gets 404 with an empty body.
Answer dispatch(const SharedGameState& match, boost::beast::http::verb method, std::string_view target,
                std::string& scratch);

}  // namespace tallyvane::web
