// The built binary's control server on 127.0.0.1:8080: one answer of each kind. How the server
// answers in detail (every route, refusal, limit and deadline) is tested in-process.

#include "loopback.hpp"
#include "tool_process.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallyvane::blackbox {
namespace {

using namespace std::chrono_literals;

// Content type the server gives to the refusals about the Host header or about size. The other
// routes send a different type or none at all.
constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

TEST(ControlServer, OneAnswerOfEachKind) {
    // Gives the tool's feed a destination. This test reads none of its datagrams.
    Display display;
    ToolProcess tool({display.address()});
    ASSERT_TRUE(wait_until_serving(tool, kAnswerTimeout)) << "the tool does not answer on 127.0.0.1:8080";

    const std::string host = "Host: localhost:8080\r\n";
    // One request, sent on a connection of its own, together with what its answer must hold.
    struct Case {
        std::string name;
        std::string bytes;
        std::string_view statusLine;
        std::optional<std::string_view> contentType;  // nothing: no such header
        std::string body;                             // contained in the answer's body
        // Set where the server must close the connection after this answer.
        bool closes = false;
    };
    // The cases run in order. The "state" case and the final check expect the score that the
    // "control text" increment left, so no accepted change may come after it.
    const Case cases[] = {
        {"page", request("GET", "/"), "HTTP/1.1 200 OK", "text/html; charset=utf-8", R"(hx-post="/increment_home")"},
        {"control text", request("POST", "/increment_home"), "HTTP/1.1 200 OK", {}, "Home score: 3"},
        {"state", request("GET", "/state"), "HTTP/1.1 200 OK", "text/html", "<p>Score Home: 3</p>"},
        {"invalid penalty number", request("POST", "/penalty_home/3"), "HTTP/1.1 400 Bad Request", {},
         "Invalid penalty number"},
        {"no route", request("POST", "/state"), "HTTP/1.1 404 Not Found", {}, ""},
        {"HEAD", request("HEAD", "/"), "HTTP/1.1 404 Not Found", {}, ""},
        {"foreign Host", request("POST", "/increment_home", "Host: evil.example\r\n"), "HTTP/1.1 403 Forbidden",
         kPlainText, "Host not allowed"},
        {"no Host", request("POST", "/increment_home", ""), "HTTP/1.1 400 Bad Request", kPlainText, "Bad Host header"},
        {"body over the limit",
         "POST /increment_home HTTP/1.1\r\n" + host + "Content-Length: 70000\r\n\r\n" + std::string(70000, 'b'),
         "HTTP/1.1 413 Payload Too Large", kPlainText, "Request body too large", true},
        {"oversized header", "GET /state HTTP/1.1\r\n" + host + "X-Filler: " + std::string(9000, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large", kPlainText, "Request headers too large", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto connection = HttpConnection::open();
        ASSERT_TRUE(connection);
        connection->send(c.bytes);
        // A HEAD answer carries no body even with a Content-Length, so the reader must not wait
        // for body bytes.
        const auto response = connection->read_response(kAnswerTimeout, c.bytes.starts_with("HEAD "));
        ASSERT_TRUE(response);
        EXPECT_EQ(response->statusLine, c.statusLine);
        // Every answer, refusals included, must carry exactly one Date header; count() matches
        // names ignoring case.
        EXPECT_EQ(response->count("Date"), 1u);
        // An empty contentType requires the header to be absent, not merely left unchecked.
        EXPECT_EQ(response->header("Content-Type"),
                  c.contentType ? std::optional<std::string>(*c.contentType) : std::nullopt);
        // find of an empty string returns 0, so for the cases with no body text this passes on any
        // body.
        EXPECT_NE(response->body.find(c.body), std::string::npos) << response->body;
        if (c.closes) {
            // True only if the server ends the stream and sends no further bytes first.
            EXPECT_TRUE(connection->closed_by_server(kAnswerTimeout));
        }
    }
    // The refused requests changed nothing.
    const auto state = exchange(request("GET", "/state"));
    ASSERT_TRUE(state);
    EXPECT_NE(state->body.find("<p>Score Home: 3</p>"), std::string::npos) << state->body;
}

}  // namespace
}  // namespace tallyvane::blackbox
