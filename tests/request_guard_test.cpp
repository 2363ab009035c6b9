/*
 * Checks refuse_foreign_request, which looks at a Beast request, the target as read by
 * read_request_target and the port the server listens on, and returns either nothing (let the
 * request through) or a refusal with a status and a content type. The table test checks three
 * things: the Host header, the Origin and Sec-Fetch-Site headers that mark cross-site POSTs, and
 * absolute-form targets whose authority is checked in place of Host's value. A second test passes
 * another port, to show that the accepted port comes from the server's own port.
 */
#include "web/request_guard.hpp"

#include <boost/beast/http/empty_body.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tallyvane::web {
namespace {

namespace http = boost::beast::http;

// An empty refusal means the request is let through. The target defaults to the origin-form
// "/start".
TEST(RequestGuard, Table) {
    struct Case {
        http::verb method;
        unsigned version;
        std::vector<std::pair<std::string, std::string>> headers;
        std::optional<http::status> refusal;
        std::string_view target = "/start";
    };
    using S = http::status;
    const auto post = http::verb::post;
    const auto get = http::verb::get;
    // The cases show these rules. HTTP/1.1 needs exactly one Host; HTTP/1.0 may omit it. Host
    // names are loopback names matched without regard to case, and the port is 8080 or none. A
    // POST is refused when Sec-Fetch-Site is same-site or cross-site, or when Origin is not http
    // with a loopback name and port 8080; an Origin with no port is refused even though a Host
    // with none passes. Unusable absolute targets give bad_request.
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
        // An absolute-form target names the host in place of Host, which must still be there once.
        {post, 11, {{"Host", "localhost:8080"}}, {}, "http://127.0.0.1:8080/start"},
        {post, 11, {{"Host", "evil.example"}}, {}, "http://localhost/start"},
        {post, 11, {{"Host", "localhost:8080"}}, S::forbidden, "http://evil.example:8080/start"},
        {get, 10, {}, S::forbidden, "http://localhost:9090/state"},
        {get, 11, {}, S::bad_request, "http://localhost:8080/state"},
        {post, 11, {{"Host", "localhost:8080"}}, S::bad_request, "https://localhost:8080/start"},
        {post, 11, {{"Host", "localhost:8080"}}, S::bad_request, "http://me@localhost:8080/start"},
        {post, 11, {{"Host", "localhost:8080"}}, S::bad_request, "http:/start"},
    };
    for (const Case& c : cases) {
        // insert, unlike set, adds a second field when the name repeats, which the duplicate-Host
        // case needs.
        http::request<http::empty_body> request{c.method, c.target, c.version};
        // A one-line rendering of the request, printed when a case fails.
        std::string described =
            std::string(http::to_string(c.method)) + " " + std::string(c.target) + " HTTP/" + std::to_string(c.version);
        for (const auto& [name, value] : c.headers) {
            request.insert(name, value);
            described += " | " + name + ": " + value;
        }
        const auto refusal = refuse_foreign_request(request, read_request_target(c.target), "8080");
        ASSERT_EQ(refusal.has_value(), c.refusal.has_value()) << described;
        if (refusal) {
            EXPECT_EQ(refusal->status, *c.refusal) << described;
            // Every refusal carries plain UTF-8 text, whatever its status.
            EXPECT_EQ(refusal->contentType, "text/plain; charset=utf-8");
        }
    }
}

// The port that Host and Origin may name is the one the server listens on.
TEST(RequestGuard, OwnPort) {
    // Gives 0 for a request let through, and otherwise the refusal's numeric status.
    const auto refusal = [](std::string_view target, std::string_view host, std::string_view origin) {
        http::request<http::empty_body> request{http::verb::post, target, 11};
        request.set(http::field::host, host);
        // An empty origin means the request is sent with no Origin header at all.
        if (!origin.empty()) request.set(http::field::origin, origin);
        const auto answer = refuse_foreign_request(request, read_request_target(target), "39123");
        return answer ? static_cast<int>(answer->status) : 0;
    };
    EXPECT_EQ(refusal("/start", "localhost:39123", "http://localhost:39123"), 0);
    EXPECT_EQ(refusal("http://127.0.0.1:39123/start", "localhost:39123", ""), 0);
    EXPECT_EQ(refusal("/start", "localhost:8080", ""), 403);
    // 139123 ends in 39123 but is still refused, so the port is compared whole.
    EXPECT_EQ(refusal("/start", "localhost:139123", ""), 403);
    EXPECT_EQ(refusal("/start", "localhost:39123", "http://localhost:8080"), 403);
    // The port in an absolute target is checked even when Host names the right port.
    EXPECT_EQ(refusal("http://127.0.0.1:8080/start", "localhost:39123", ""), 403);
}

}  // namespace
}  // namespace tallyvane::web
