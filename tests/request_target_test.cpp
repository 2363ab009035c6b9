/*
 * Checks read_request_target, which splits a request target into the path the routes see (with the
 * query dropped), the authority named by an absolute-form target, if any, and a flag for an
 * absolute form that names no usable host.
 */
#include "web/request_target.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace tallyvane::web {
namespace {

TEST(RequestTarget, OriginAndAbsoluteForm) {
    struct Case {
        std::string_view target;
        std::string_view path;
        std::optional<std::string_view> authority;
        bool unusable = false;
    };
    const Case cases[] = {
        {"/", "/", {}},
        {"/state?t=1", "/state", {}},
        {"/penalty_home/%31?x=%zz", "/penalty_home/%31", {}},
        {"//", "//", {}},
        // Not valid URIs: the routes get them as sent, without the query.
        {"/penalty_home/%zz", "/penalty_home/%zz", {}},
        {"/penalty_home/%3?x", "/penalty_home/%3", {}},
        {"http://127.0.0.1:8080/start", "/start", "127.0.0.1:8080"},
        {"http://localhost:8080/state?t=1", "/state", "localhost:8080"},
        {"HTTP://LocalHost/", "/", "LocalHost"},
        {"http://[::1]:8080/penalty_home/%31", "/penalty_home/%31", "[::1]:8080"},
        {"http://localhost:8080", "/", "localhost:8080"},
        {"http://evil.example/start", "/start", "evil.example"},
        {"https://localhost:8080/start", "/start", "localhost:8080", true},
        {"http://user@localhost:8080/start", "/start", "localhost:8080", true},
        // No host to name: neither this server nor any other.
        {"http:/start", "/start", {}, true},
        {"http:start", "start", {}, true},
        {"http:///start", "/start", "", true},
        {"http://:8080/start", "/start", ":8080", true},
        // Neither form: no route takes them.
        {"*", "*", {}},
        {"start", "start", {}},
        {"", "", {}},
    };
    // An empty optional and an empty string are different authorities here.
    for (const Case& c : cases) {
        const RequestTarget read = read_request_target(c.target);
        EXPECT_EQ(read.path, c.path) << c.target;
        EXPECT_EQ(read.authority, c.authority) << c.target;
        EXPECT_EQ(read.unusable, c.unusable) << c.target;
    }
}

}  // namespace
}  // namespace tallyvane::web
