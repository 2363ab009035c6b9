#pragma once

#include "bridge/feed_message.hpp"
#include "web/answer.hpp"

#include <boost/beast/http/verb.hpp>

#include <string_view>

namespace tallyvane::bridge {

enum class Route {
    feed,      // GET /feed: the WebSocket
    events,    // GET /events: the event stream
    latest,    // GET /latest
    preflight,  // OPTIONS on a route another origin may read
    answer,    // anything else, the reference display at / among them: a fixed answer
};

// Where a request goes, by its method and path (the target without its query).
Route route_of(boost::beast::http::verb method, std::string_view path);

// The header other origins need to read /feed, /events and /latest: the feed is public.
inline constexpr std::string_view kAnyOrigin = "*";

// GET /latest: the last datagram as it arrived, 204 before the first. The body is a view of
// the message.
web::Answer latest_answer(const FeedMessage* latest);

// What a request that no subscriber route takes is answered with: the display page, 404, 405
// for a method other than GET or HEAD, 426 for /feed without the upgrade.
web::Answer fixed_answer(boost::beast::http::verb method, std::string_view path);

}  // namespace tallyvane::bridge
