#pragma once

#include <optional>
#include <string_view>

namespace tallyvane::web {

// What this server takes from a request's target.
struct RequestTarget {
    // The path as sent, still percent-encoded, without the query: what the routes are matched on.
    std::string_view path{};
    // Absolute-form only ("http://localhost:8080/start"): the host and port it names, which
    // stand in for the Host header.
    std::optional<std::string_view> authority{};
    // Absolute-form that cannot name this server: another scheme than http, user info, or no host.
    bool unusable = false;
};

// Reads origin-form ("/state?t=1") and absolute-form targets. Any other target, or one that
// is not a valid URI, goes to the routes as it is: it matches none, except a penalty route
// whose segment then gets its 404 quoting what was sent.
RequestTarget read_request_target(std::string_view target);

}  // namespace tallyvane::web
