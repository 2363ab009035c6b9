/*
 * Decides where an HTTP request goes and builds the replies that need no subscriber. A request
 * that route_of sends to Route::answer gets fixed_answer, which checks the method again so that
 * non-GET methods get 405 there. latest_answer turns the hub's latest message into the /latest
 * reply.
 */
#include "bridge/bridge_routes.hpp"

#include "bridge/display_page.hpp"

#include <ostream>  // boost/core/detail/string_view.hpp uses std::ostream without including it

namespace tallyvane::bridge {

namespace http = boost::beast::http;

namespace {

// These three paths are the only ones that get a preflight route.
bool readable_elsewhere(std::string_view path) { return path == "/feed" || path == "/events" || path == "/latest"; }

}  // namespace

Route route_of(http::verb method, std::string_view path) {
    // OPTIONS is checked before the GET/HEAD filter, so OPTIONS on / or on an unknown path falls
    // to answer and gets 405.
    if (method == http::verb::options && readable_elsewhere(path)) return Route::preflight;
    if (method != http::verb::get && method != http::verb::head) return Route::answer;
    if (path == "/events") return Route::events;
    if (path == "/latest") return Route::latest;
    if (path == "/feed") return Route::feed;
    return Route::answer;
}

web::Answer latest_answer(const FeedMessage* latest) {
    // A null message means nothing has arrived yet, which gives 204 with an empty type and body.
    // Both replies are no-store, so every poll of /latest is fresh.
    if (!latest) return {http::status::no_content, {}, {}, "no-store"};
    return {http::status::ok, latest->utf8 ? "application/json" : "application/octet-stream", latest->bytes, "no-store"};
}

web::Answer fixed_answer(http::verb method, std::string_view path) {
    if (method != http::verb::get && method != http::verb::head)
        return {http::status::method_not_allowed, web::kPlainText, "Method not allowed"};
    if (path == "/") return {http::status::ok, "text/html; charset=utf-8", kDisplayPage, "no-cache"};
    if (path == "/feed") return {http::status::upgrade_required, web::kPlainText, "WebSocket upgrade required"};
    return {http::status::not_found, web::kPlainText, "Not found"};
}

}  // namespace tallyvane::bridge
