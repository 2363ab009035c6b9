#include "web/request_guard.hpp"

#include <boost/beast/http/empty_body.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tallyvane::web {
namespace {

namespace http = boost::beast::http;

TEST(RequestGuard, Table) {
    struct Case {
        http::verb method;
        unsigned version;
        std::vector<std::pair<std::string, std::string>> headers;
        std::optional<http::status> refusal;
    };
    using S = http::status;
    const auto post = http::verb::post;
    const auto get = http::verb::get;
    const Case cases[] = {
        // Hosts: this machine's loopback names, port 8080 or none.
        {get, 11, {{"Host", "localhost:8080"}}, {}},
        {get, 11, {{"Host", "127.0.0.1:8080"}}, {}},
        {get, 11, {{"Host", "[::1]:8080"}}, {}},
        {get, 11, {{"Host", "LocalHost"}}, {}},
        {get, 10, {}, {}},
        {get, 11, {}, S::bad_request},
        {get, 11, {{"Host", "localhost"}, {"Host", "localhost"}}, S::bad_request},
        {get, 11, {{"Host", "evil.example"}}, S::forbidden},
        {get, 11, {{"Host", "localhost.evil.example:8080"}}, S::forbidden},
        {get, 11, {{"Host", "localhost:8081"}}, S::forbidden},
        {get, 11, {{"Host", ""}}, S::forbidden},
        // Cross-site POSTs.
        {post, 11, {{"Host", "127.0.0.1:8080"}}, {}},
        {post, 11, {{"Host", "127.0.0.1:8080"}, {"Origin", "http://127.0.0.1:8080"}, {"Sec-Fetch-Site", "same-origin"}}, {}},
        {post, 11, {{"Host", "localhost:8080"}, {"Origin", "http://LOCALHOST:8080"}}, {}},
        {post, 11, {{"Host", "localhost:8080"}, {"Sec-Fetch-Site", "none"}}, {}},
        {post, 11, {{"Host", "localhost:8080"}, {"Sec-Fetch-Site", "cross-site"}}, S::forbidden},
        {post, 11, {{"Host", "localhost:8080"}, {"Sec-Fetch-Site", "same-site"}}, S::forbidden},
        {post, 11, {{"Host", "localhost:8080"}, {"Origin", "null"}}, S::forbidden},
        {post, 11, {{"Host", "localhost:8080"}, {"Origin", "http://evil.example"}}, S::forbidden},
        {post, 11, {{"Host", "localhost:8080"}, {"Origin", "http://127.0.0.1:9000"}}, S::forbidden},
        {post, 11, {{"Host", "localhost:8080"}, {"Origin", "https://localhost:8080"}}, S::forbidden},
        {post, 11, {{"Host", "localhost:8080"}, {"Origin", "http://localhost"}}, S::forbidden},
        // Reading the state from another site's page is left to the browser's same-origin rule.
        {get, 11, {{"Host", "localhost:8080"}, {"Sec-Fetch-Site", "cross-site"}}, {}},
    };
    for (const Case& c : cases) {
        http::request<http::empty_body> request{c.method, "/start", c.version};
        std::string described = std::string(http::to_string(c.method)) + " HTTP/" + std::to_string(c.version);
        for (const auto& [name, value] : c.headers) {
            request.insert(name, value);
            described += " | " + name + ": " + value;
        }
        const auto refusal = refuse_foreign_request(request);
        ASSERT_EQ(refusal.has_value(), c.refusal.has_value()) << described;
        if (refusal) {
            EXPECT_EQ(refusal->status, *c.refusal) << described;
            EXPECT_EQ(refusal->contentType, "text/plain; charset=utf-8");
        }
    }
}

}  // namespace
}  // namespace tallyvane::web
