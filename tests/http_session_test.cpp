// The HTTP server in this process, over real loopback connections: the bytes of each kind of
// answer, HEAD, keep-alive, pipelining, 100-continue and absolute-form targets.

#include "in_process_server.hpp"
#include "web/control_page.hpp"
#include "web/state_view.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <ctime>
#include <latch>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tallyvane::testing {
namespace {

using namespace std::chrono_literals;

// The Content-Type the server puts on the refusals it words itself here: foreign or missing Host,
// cross-site requests and an unparsable penalty number.
constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

// Expected body of GET /state for a given record, written by write_state_view with an empty second
// argument, so the tests compare the bytes rather than a copy of them.
std::string state_view(const GameState& state) {
    std::string view;
    web::write_state_view(state, "", view);
    return view;
}

// One Date header, an IMF-fixdate within a few seconds of the system clock.
::testing::AssertionResult has_current_date(const HttpResponse& response) {
    // Counting first guarantees that header() below has a value to dereference.
    if (response.count("Date") != 1) return ::testing::AssertionFailure() << response.count("Date") << " Date headers";
    const std::string date = *response.header("Date");
    // Static, so the pattern is compiled once for all calls.
    static const std::regex imfFixdate(
        R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT)");
    if (!std::regex_match(date, imfFixdate)) return ::testing::AssertionFailure() << "Date: " << date;
    // The regex match above has already checked the format; timegm reads the fields as UTC, as the
    // GMT suffix requires.
    std::tm fields{};
    ::strptime(date.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &fields);
    const std::time_t sent = ::timegm(&fields);
    const std::time_t now = std::time(nullptr);
    // Accepts up to 5 s behind the clock and 1 s ahead: with now at 1000, dates from 995 through
    // 1001 pass.
    if (sent < now - 5 || sent > now + 1) return ::testing::AssertionFailure() << "Date: " << date << " is not now";
    return ::testing::AssertionSuccess();
}

// A server stopped and started again serves: nothing of the first run's stop is left to end the
// second at once.
TEST(HttpServer, StoppedAndStartedAgainItServes) {
    InProcessServer server;
    // After the stop and start the same server must still answer a POST and count it: away goes
    // from 0 to 1.
    server.restart();
    const auto answer = server.exchange(server.request("POST", "/increment_away"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "Away score: 1");
}

TEST(HttpSession, EachKindOfAnswerByteForByte) {
    const InProcessServer server;
    struct Case {
        std::string name;
        std::string bytes;
        std::string_view statusLine;
        std::optional<std::string_view> contentType;  // nothing: no such header
        std::string body;
        std::size_t length;  // Content-Length, which for HEAD is that of the same answer to GET
    };
    const std::string_view page = web::kControlPage;
    // Keeps the length of the body before clearing it for HEAD, so a HEAD case expects the GET's
    // Content-Length with no body; for "HEAD with foreign Host" that is 16, the length of "Host
    // not allowed", and an empty body.
    const auto answer = [](std::string name, std::string bytes, std::string_view statusLine,
                           std::optional<std::string_view> contentType, std::string body) {
        const std::size_t length = body.size();
        if (bytes.starts_with("HEAD ")) body.clear();
        return Case{std::move(name), std::move(bytes), statusLine, contentType, std::move(body), length};
    };
    // Run in order against one server: only "control text" gets through to change the record,
    // raising home from 2 to 3, which is why the HTTP/1.0 case expects the view with scoreHome 3.
    // The unrouted GET /start and HEAD / both get 404 with an empty body.
    const Case cases[] = {
        answer("page", server.request("GET", "/"), "HTTP/1.1 200 OK", "text/html; charset=utf-8", std::string(page)),
        answer("state", server.request("GET", "/state"), "HTTP/1.1 200 OK", "text/html", state_view({})),
        answer("control text", server.request("POST", "/increment_home"), "HTTP/1.1 200 OK", {}, "Home score: 3"),
        answer("invalid penalty number", server.request("POST", "/penalty_home/0"), "HTTP/1.1 400 Bad Request", {},
               "Invalid penalty number"),
        answer("unparsable penalty number", server.request("POST", "/penalty_away/x%41"), "HTTP/1.1 404 Not Found",
               kPlainText, R"(Cannot parse "x%41" as an unsigned 8-bit number)"),
        answer("no route", server.request("GET", "/start"), "HTTP/1.1 404 Not Found", {}, ""),
        answer("HEAD", server.request("HEAD", "/"), "HTTP/1.1 404 Not Found", {}, ""),
        answer("foreign Host", blackbox::request("GET", "/state", "Host: evil.example\r\n"), "HTTP/1.1 403 Forbidden",
               kPlainText, "Host not allowed"),
        answer("cross-site POST", server.request("POST", "/start", "Origin: http://evil.example\r\n"),
               "HTTP/1.1 403 Forbidden", kPlainText, "Cross-site request refused"),
        answer("no Host", blackbox::request("GET", "/state", ""), "HTTP/1.1 400 Bad Request", kPlainText,
               "Bad Host header"),
        answer("HEAD with foreign Host", blackbox::request("HEAD", "/state", "Host: evil.example\r\n"),
               "HTTP/1.1 403 Forbidden", kPlainText, "Host not allowed"),
        answer("HEAD without Host", blackbox::request("HEAD", "/", ""), "HTTP/1.1 400 Bad Request", kPlainText,
               "Bad Host header"),
        answer("HTTP/1.0 without Host", blackbox::request("GET", "/state", "", "HTTP/1.0"), "HTTP/1.0 200 OK",
               "text/html", state_view({.scoreHome = 3})),
    };
    // The loop runs the cases in array order, which the HTTP/1.0 case's expected view depends on.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto response = server.exchange(c.bytes);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->statusLine, c.statusLine);
        EXPECT_TRUE(has_current_date(*response));
        // A case with no contentType requires the header to be absent, so its count must be 0 and
        // header() empty.
        EXPECT_EQ(response->count("Content-Type"), c.contentType ? 1u : 0u);
        EXPECT_EQ(response->header("Content-Type"), c.contentType ? std::optional<std::string>(*c.contentType) : std::nullopt);
        // Every answer, HEAD and empty bodies included, carries exactly one Content-Length and is
        // never chunked.
        EXPECT_EQ(response->count("Content-Length"), 1u);
        EXPECT_EQ(response->header("Content-Length"), std::to_string(c.length));
        EXPECT_EQ(response->body, c.body);
        EXPECT_EQ(response->count("Transfer-Encoding"), 0u);
        // No answer may carry a CORS header.
        EXPECT_EQ(response->count("Access-Control-Allow-Origin"), 0u);
    }
    // Only the one control request that was let through changed the match.
    EXPECT_EQ(server.state(), GameState{.scoreHome = 3});
}

// An answer to HEAD has no body, whatever its Content-Length says: the next answer on the
// connection follows its head directly.
TEST(HttpSession, HeadAnswersCarryNoBody) {
    const InProcessServer server;
    auto connection = server.connect();
    ASSERT_TRUE(connection);
    // Four requests in one write: three HEADs, refused or unrouted, then a GET.
    connection->send(blackbox::request("HEAD", "/state", "Host: evil.example\r\n") +
                     blackbox::request("HEAD", "/state", "") + server.request("HEAD", "/") +
                     server.request("GET", "/state"));
    for (const std::string_view statusLine :
         {"HTTP/1.1 403 Forbidden", "HTTP/1.1 400 Bad Request", "HTTP/1.1 404 Not Found"}) {
        // Read as answers to HEAD: if a body followed any of them, its bytes would be taken for
        // the next status line and the checks would fail.
        const auto head = connection->read_response(kAnswerTimeout, true);
        ASSERT_TRUE(head);
        EXPECT_EQ(head->statusLine, statusLine);
    }
    const auto view = connection->read_response(kAnswerTimeout);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->statusLine, "HTTP/1.1 200 OK");
    // None of the requests changed the record, so the view is that of the fresh match.
    EXPECT_EQ(view->body, state_view({}));

    // A HEAD the parser refuses: the refusal's length, no body, then the connection closes.
    auto malformed = server.connect();
    ASSERT_TRUE(malformed);
    // Two Content-Length headers make the parser refuse the request.
    malformed->send(server.request("HEAD", "/", "Content-Length: 1\r\nContent-Length: 2\r\n"));
    const auto refusal = malformed->read_response(kAnswerTimeout, true);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->statusLine, "HTTP/1.1 400 Bad Request");
    // The length names the refusal's body, which a HEAD answer still does not send.
    EXPECT_EQ(refusal->header("Content-Length"), "11");
    // A refused request ends the connection.
    EXPECT_TRUE(malformed->closed_by_server(kAnswerTimeout));
}

TEST(HttpSession, KeepsOrClosesTheConnectionAsTheVersionAndConnectionHeaderSay) {
    const InProcessServer server;
    struct Case {
        std::string name;
        std::string bytes;
        bool kept;
        std::optional<std::string> connectionHeader;
    };
    // Version and Connection header decide: HTTP/1.1 keeps by default with no Connection header,
    // Connection: close is echoed and closes, HTTP/1.0 closes by default with no header, and
    // HTTP/1.0 with keep-alive echoes it and keeps the connection.
    const Case cases[] = {
        {"HTTP/1.1", server.request("GET", "/state"), true, {}},
        {"HTTP/1.1 with Connection: close", server.request("GET", "/state", "Connection: close\r\n"), false, "close"},
        {"HTTP/1.0", server.request("GET", "/state", "", "HTTP/1.0"), false, {}},
        {"HTTP/1.0 with Connection: keep-alive", server.request("GET", "/state", "Connection: keep-alive\r\n", "HTTP/1.0"),
         true, "keep-alive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto connection = server.connect();
        ASSERT_TRUE(connection);
        connection->send(c.bytes);
        const auto first = connection->read_response(kAnswerTimeout);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->header("Connection"), c.connectionHeader);
        if (c.kept) {
            // A second exchange on the same connection shows that it was kept; GET /state changes
            // nothing, so both bodies match.
            connection->send(c.bytes);
            const auto second = connection->read_response(kAnswerTimeout);
            ASSERT_TRUE(second);
            EXPECT_EQ(second->body, first->body);
        } else {
            EXPECT_TRUE(connection->closed_by_server(kAnswerTimeout));
        }
    }
}

TEST(HttpSession, PipelinedRequestsAreAnsweredInOrder) {
    const InProcessServer server;
    auto connection = server.connect();
    ASSERT_TRUE(connection);
    // One write; a refusal, a HEAD and a request with a body in between change nothing.
    connection->send(server.request("POST", "/increment_home") +
                     server.request("POST", "/increment_away", "Origin: http://evil.example\r\n") +
                     server.request("HEAD", "/state") + server.request("POST", "/increment_home", "Content-Length: 5\r\n") +
                     "hello" + server.request("POST", "/increment_period") + server.request("GET", "/state"));
    struct Expected {
        std::string_view statusLine;
        std::string body;
        bool toHead = false;
    };
    // Traced from the fresh match: home 2 to 3; the cross-site POST refused with away untouched;
    // HEAD /state 404 with no body; "hello" read as the body of the next POST, home 3 to 4, rather
    // than as the start of a request; period 1 to 2; then the view of home 4, period 2.
    const Expected expected[] = {
        {"HTTP/1.1 200 OK", "Home score: 3"},
        {"HTTP/1.1 403 Forbidden", "Cross-site request refused"},
        {"HTTP/1.1 404 Not Found", "", true},
        {"HTTP/1.1 200 OK", "Home score: 4"},
        {"HTTP/1.1 200 OK", "Period: 2"},
        {"HTTP/1.1 200 OK", state_view({.scoreHome = 4, .period = 2})},
    };
    for (const auto& [statusLine, body, toHead] : expected) {
        // Only the HEAD answer is read without a body.
        const auto response = connection->read_response(kAnswerTimeout, toHead);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->statusLine, statusLine);
        EXPECT_EQ(response->body, body);
    }
}

// A client that ends its sending after its requests (a shell pipe into nc does) gets every
// answer, and the connection closes at once rather than at the idle deadline: the end of its
// data may arrive with the last request, so no later readiness event announces it.
TEST(HttpSession, AClientThatEndsItsSendingIsAnsweredAndClosedAtOnce) {
    const InProcessServer server;
    // With two requests both arrive before the end of the data, and the second must still be
    // answered before the close.
    for (const int requests : {1, 2}) {
        SCOPED_TRACE(requests);
        auto connection = server.connect();
        ASSERT_TRUE(connection);
        std::string bytes;
        for (int i = 0; i < requests; ++i) bytes += server.request("GET", "/state");
        connection->send(bytes);
        // Ends the client's sending while the connection stays open for reading the answers.
        ASSERT_EQ(::shutdown(connection->fd(), SHUT_WR), 0);
        for (int i = 0; i < requests; ++i) {
            const auto response = connection->read_response(kAnswerTimeout);
            ASSERT_TRUE(response);
            EXPECT_EQ(response->statusLine, "HTTP/1.1 200 OK");
        }
        EXPECT_TRUE(connection->closed_by_server(kAnswerTimeout));  // the idle deadline is 30 s
    }
}

TEST(HttpSession, ParallelIncrementsOnSeparateConnectionsEachCountOnce) {
    const InProcessServer server;
    constexpr int kClients = 50;
    std::vector<std::optional<HttpConnection>> connections;
    // All connections are opened first, so the threads below only send and read.
    for (int i = 0; i < kClients; ++i) {
        connections.push_back(server.connect());
        ASSERT_TRUE(connections.back()) << "connection " << i;
    }

    std::vector<std::optional<HttpResponse>> answers(kClients);
    {
        // Each thread waits at the latch until all 50 have arrived, so the increments reach the
        // server together.
        std::latch go(kClients);
        std::vector<std::jthread> clients;
        for (int i = 0; i < kClients; ++i) {
            clients.emplace_back([&, i] {
                go.arrive_and_wait();  // all requests leave together
                // An exception escaping a jthread's function would call std::terminate; catching
                // it leaves the answer empty, so the assertion below names the client.
                try {
                    connections[i]->send(server.request("POST", "/increment_home"));
                    answers[i] = connections[i]->read_response(kAnswerTimeout);
                } catch (const std::exception&) {
                    // left empty; reported below
                }
            });
        }
    }

    // Each increment must report a distinct score from 3 through 52; a score counted twice would
    // give fewer set entries than expected.
    std::set<std::string> bodies;
    for (int i = 0; i < kClients; ++i) {
        ASSERT_TRUE(answers[i]) << "client " << i;
        EXPECT_EQ(answers[i]->statusLine, "HTTP/1.1 200 OK");
        bodies.insert(answers[i]->body);
    }
    std::set<std::string> expected;
    for (int score = 3; score < 3 + kClients; ++score) expected.insert("Home score: " + std::to_string(score));
    EXPECT_EQ(bodies, expected);
    // 2 at the start plus 50 increments is 52.
    EXPECT_EQ(server.state().scoreHome, 2 + kClients);
}

// A client that waits for 100 Continue before its body gets the final answer at once: no
// route reads the body. Whatever it sends after that is never taken for a request.
TEST(HttpSession, ExpectContinueIsAnsweredAtOnceAndTheBodyNeverRun) {
    const InProcessServer server;
    // A whole request sent as the body: if the server ever took it for a request, home would go up
    // once more.
    const std::string smuggled = server.request("POST", "/increment_home");
    // Content-Length is set to the smuggled request's size, so those bytes are exactly the
    // announced body.
    const std::string length = "Content-Length: " + std::to_string(smuggled.size()) + "\r\n";
    const std::string expect = "Expect: 100-continue\r\n";
    struct Case {
        std::string name;
        std::string head;
        std::string_view statusLine;
        std::string_view body;
    };
    // Only the two cases that reach /increment_home count, giving 3 then 4; no route, foreign Host
    // and the oversized body count nothing.
    const Case cases[] = {
        {"control route", server.request("POST", "/increment_home", expect + length), "HTTP/1.1 200 OK", "Home score: 3"},
        {"chunked body", server.request("POST", "/increment_home", expect + "Transfer-Encoding: chunked\r\n"),
         "HTTP/1.1 200 OK", "Home score: 4"},
        {"no route", server.request("POST", "/nowhere", expect + length), "HTTP/1.1 404 Not Found", ""},
        {"foreign Host", blackbox::request("POST", "/increment_home", "Host: evil.example\r\n" + expect + length),
         "HTTP/1.1 403 Forbidden", "Host not allowed"},
        {"body over the limit", server.request("POST", "/increment_home", expect + "Content-Length: 70000\r\n"),
         "HTTP/1.1 413 Payload Too Large", "Request body too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto connection = server.connect();
        ASSERT_TRUE(connection);
        connection->send(c.head);
        const auto response = connection->read_response(kAnswerTimeout);
        ASSERT_TRUE(response) << "no answer before the body";
        EXPECT_EQ(response->statusLine, c.statusLine);
        EXPECT_EQ(response->body, c.body);
        // The body is never read, so every one of these answers closes the connection.
        EXPECT_EQ(response->header("Connection"), "close");
        connection->send(c.head.find("chunked") != std::string::npos
                             ? std::to_string(smuggled.size()) + "\r\n" + smuggled + "\r\n0\r\n\r\n"
                             : smuggled);
        // The server closes rather than reading what followed the answer.
        EXPECT_TRUE(connection->closed_by_server(kAnswerTimeout));
    }
    // Still 4: the smuggled request was never counted.
    EXPECT_EQ(server.state().scoreHome, 4);

    // Nothing to wait for: an empty body, or HTTP/1.0, which has no 100 Continue and sends its
    // body along. The connection goes on as usual.
    auto connection = server.connect();
    ASSERT_TRUE(connection);
    // Three pipelined requests: Expect with an empty body; Expect on HTTP/1.0 with keep-alive and
    // the 2-byte body "{}" sent along; then an ordinary POST. Away goes 1, 2, 3.
    connection->send(server.request("POST", "/increment_away", expect + "Content-Length: 0\r\n") +
                     server.request("POST", "/increment_away", expect + "Content-Length: 2\r\nConnection: keep-alive\r\n",
                                    "HTTP/1.0") +
                     "{}" + server.request("POST", "/increment_away"));
    for (const std::string_view body : {"Away score: 1", "Away score: 2", "Away score: 3"}) {
        const auto response = connection->read_response(kAnswerTimeout);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->body, body);
        // None closes: keep-alive holds the HTTP/1.0 request's connection open as well.
        EXPECT_NE(response->header("Connection"), "close");
    }
}

// "POST http://127.0.0.1:8080/start HTTP/1.1", as sent to a proxy: routed by its path, and its
// host and port are held to the rule for Host.
TEST(HttpSession, AbsoluteFormTargets) {
    const InProcessServer server;
    const std::string self = "127.0.0.1:" + std::to_string(server.port());
    // Traced: away 0 to 1; GET with a query reads the view showing 1; uppercase scheme and
    // LOCALHOST are accepted even with a foreign Host header, away to 2; a foreign host, a wrong
    // port, https and a user part are all refused.
    const std::pair<std::string, std::string_view> cases[] = {
        {server.request("POST", "http://" + self + "/increment_away"), "Away score: 1"},
        {server.request("GET", "http://" + self + "/state?t=1"), "Score Away: 1"},
        {blackbox::request("POST", "HTTP://LOCALHOST:" + std::to_string(server.port()) + "/increment_away",
                           "Host: evil.example\r\n"),
         "Away score: 2"},
        {server.request("POST", "http://evil.example/increment_away"), "Host not allowed"},
        {server.request("POST", "http://127.0.0.1:1/increment_away"), "Host not allowed"},
        {server.request("POST", "https://" + self + "/increment_away"), "Bad request target"},
        {server.request("POST", "http://me@" + self + "/increment_away"), "Bad request target"},
    };
    for (const auto& [bytes, body] : cases) {
        SCOPED_TRACE(bytes);
        const auto response = server.exchange(bytes);
        ASSERT_TRUE(response);
        // A substring test, since the view's body holds more than the score line.
        EXPECT_NE(response->body.find(body), std::string::npos) << response->body;
    }
    // Only the two accepted POSTs counted.
    EXPECT_EQ(server.state().scoreAway, 2);
}

}  // namespace
}  // namespace tallyvane::testing
