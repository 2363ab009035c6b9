// The control server over real loopback connections: exact answers, refusals, concurrency.

#include "loopback.hpp"
#include "tool_process.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <latch>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tallyvane::blackbox {
namespace {

using namespace std::chrono_literals;

constexpr auto kAnswerTimeout = 5s;
constexpr std::string_view kOk = "HTTP/1.1 200 OK";
constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found";
constexpr std::string_view kForbidden = "HTTP/1.1 403 Forbidden";
constexpr std::string_view kBadRequest = "HTTP/1.1 400 Bad Request";
constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

struct View {
    std::int32_t mainClock = 1200;
    std::int32_t scoreHome = 2;
    std::int32_t scoreAway = 0;
    std::int32_t period = 1;
    bool running = false;
    std::int32_t penHome1 = 0;
    std::int32_t penHome2 = 0;
    std::int32_t penAway1 = 0;
    std::int32_t penAway2 = 0;
};

// The body GET /state must give for these values.
std::string state_view(const View& v) {
    const std::string indent(8, ' ');
    const auto line = [&](std::string_view label, const std::string& value, std::string_view unit = "") {
        return indent + "<p>" + std::string(label) + ": " + value + std::string(unit) + "</p>\n";
    };
    return "\n" + indent + "<h2>Game State:</h2>\n" + line("Main Clock", std::to_string(v.mainClock)) +
           line("Score Home", std::to_string(v.scoreHome)) + line("Score Away", std::to_string(v.scoreAway)) +
           line("Period", std::to_string(v.period)) + line("Is Running", v.running ? "true" : "false") +
           line("Home Penalty 1", std::to_string(v.penHome1), " seconds") +
           line("Home Penalty 2", std::to_string(v.penHome2), " seconds") +
           line("Away Penalty 1", std::to_string(v.penAway1), " seconds") +
           line("Away Penalty 2", std::to_string(v.penAway2), " seconds") + "    ";
}

std::optional<std::string> optional_string(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    return std::string(*text);
}

// A fresh tool per test, feeding a display of the test's own, with its server answering.
class ControlServer : public ::testing::Test {
protected:
    void SetUp() override {
        tool_.emplace(std::vector<std::string>{display_.address()});
        ASSERT_TRUE(wait_until_serving(*tool_, kAnswerTimeout)) << "the tool does not answer on 127.0.0.1:8080";
    }

    std::string current_state() {
        const auto response = exchange(request("GET", "/state"));
        return response ? response->body : "(no answer)";
    }

    Display display_;
    std::optional<ToolProcess> tool_;
};

enum class Body { Exact, Containing };

struct Step {
    std::string_view method;
    std::string_view target;
    std::string_view statusLine;
    std::optional<std::string_view> contentType;  // nothing: the header must be absent
    std::string body;
    Body match = Body::Exact;
};

TEST_F(ControlServer, EachRouteAnswersWithExactStatusContentTypeAndBody) {
    // One match driven step by step: each answer shows the changes before it.
    const Step script[] = {
        {"GET", "/", kOk, "text/html; charset=utf-8", R"(hx-post="/increment_home")", Body::Containing},
        {"GET", "/state", kOk, "text/html", state_view({})},
        {"POST", "/increment_home", kOk, std::nullopt, "Home score: 3"},
        {"POST", "/increment_away", kOk, std::nullopt, "Away score: 1"},
        {"POST", "/increment_period", kOk, std::nullopt, "Period: 2"},
        {"POST", "/decrement_period", kOk, std::nullopt, "Period: 1"},
        {"POST", "/decrement_period", kOk, std::nullopt, "Period: 0"},
        {"POST", "/decrement_period", kOk, std::nullopt, "Period: -1"},
        {"POST", "/start", kOk, std::nullopt, "Counter started"},
        {"POST", "/start", kOk, std::nullopt, "Counter started"},
        {"POST", "/stop", kOk, std::nullopt, "Counter stopped"},
        {"POST", "/penalty_home/1", kOk, std::nullopt, "Home penalty 1 started"},
        {"POST", "/penalty_away/%32", kOk, std::nullopt, "Away penalty 2 started"},
        {"POST", "/penalty_away/0", kBadRequest, std::nullopt, "Invalid penalty number"},
        {"POST", "/penalty_home/256", kNotFound, kPlainText, R"("256")", Body::Containing},
        // No route takes these: 404, empty body, no content type; never 405.
        {"GET", "/nowhere", kNotFound, std::nullopt, ""},
        {"GET", "/start", kNotFound, std::nullopt, ""},
        {"POST", "/", kNotFound, std::nullopt, ""},
        {"POST", "/state", kNotFound, std::nullopt, ""},
        {"HEAD", "/", kNotFound, std::nullopt, ""},
        {"POST", "/start/", kNotFound, std::nullopt, ""},
        {"GET", "/state/", kNotFound, std::nullopt, ""},
        {"POST", "/penalty_home/", kNotFound, std::nullopt, ""},
        {"POST", "/penalty_home/1/2", kNotFound, std::nullopt, ""},
    };
    for (const Step& step : script) {
        SCOPED_TRACE(std::string(step.method) + " " + std::string(step.target));
        const auto response = exchange(request(step.method, step.target));
        ASSERT_TRUE(response);
        EXPECT_EQ(response->statusLine, step.statusLine);
        EXPECT_EQ(response->count("Content-Type"), step.contentType ? 1u : 0u);
        EXPECT_EQ(response->header("Content-Type"), optional_string(step.contentType));
        EXPECT_EQ(response->count("Access-Control-Allow-Origin"), 0u);
        if (step.match == Body::Exact) {
            EXPECT_EQ(response->body, step.body);
        } else {
            EXPECT_NE(response->body.find(step.body), std::string::npos) << response->body;
        }
    }

    // A feed cycle may have fallen between start and stop and ticked the clock once.
    const View after{.scoreHome = 3, .scoreAway = 1, .period = -1, .penHome1 = 120, .penAway2 = 120};
    View ticked = after;
    ticked.mainClock = 1199;
    const std::string state = current_state();
    EXPECT_TRUE(state == state_view(after) || state == state_view(ticked)) << state;
}

struct Refusal {
    std::string what;
    std::string bytes;
    std::string_view statusLine;
};

TEST_F(ControlServer, ForeignHostsAndCrossSitePostsAreRefusedAndChangeNothing) {
    const auto post = [](std::string_view target, std::string_view headers) {
        return request("POST", target, headers);
    };
    const Refusal refusals[] = {
        {"foreign Host on a read", request("GET", "/state", "Host: evil.example\r\n"), kForbidden},
        {"foreign Host", post("/increment_home", "Host: evil.example\r\n"), kForbidden},
        {"foreign Host on our port", post("/increment_home", "Host: evil.example:8080\r\n"), kForbidden},
        {"our name on another port", post("/increment_home", "Host: localhost:9090\r\n"), kForbidden},
        {"foreign Origin", post("/start", "Host: localhost:8080\r\nOrigin: http://evil.example\r\n"), kForbidden},
        {"opaque Origin", post("/start", "Host: localhost:8080\r\nOrigin: null\r\n"), kForbidden},
        {"our name on another port as Origin", post("/start", "Host: localhost:8080\r\nOrigin: http://localhost:9090\r\n"),
         kForbidden},
        {"cross-site fetch", post("/start", "Host: localhost:8080\r\nSec-Fetch-Site: cross-site\r\n"), kForbidden},
        {"same-site fetch", post("/start", "Host: localhost:8080\r\nSec-Fetch-Site: same-site\r\n"), kForbidden},
        {"no Host", post("/increment_home", ""), kBadRequest},
        {"two Hosts", post("/increment_home", "Host: localhost:8080\r\nHost: localhost:8080\r\n"), kBadRequest},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        const auto response = exchange(refusal.bytes);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->statusLine, refusal.statusLine);
        EXPECT_EQ(response->count("Access-Control-Allow-Origin"), 0u);
    }
    EXPECT_EQ(current_state(), state_view({}));

    // The page's own requests, typed URLs and scripts still get through.
    const std::pair<std::string, std::string_view> accepted[] = {
        {post("/increment_home", "Host: localhost:8080\r\nOrigin: http://localhost:8080\r\nSec-Fetch-Site: same-origin\r\n"),
         kOk},
        {post("/increment_home", "Host: 127.0.0.1:8080\r\nOrigin: http://127.0.0.1:8080\r\nSec-Fetch-Site: none\r\n"),
         kOk},
        {post("/increment_home", "Host: [::1]:8080\r\n"), kOk},
        {post("/increment_home", "Host: LocalHost\r\n"), kOk},
        {request("POST", "/increment_home", "", "HTTP/1.0"), "HTTP/1.0 200 OK"},
    };
    int score = 2;
    for (const auto& [bytes, statusLine] : accepted) {
        SCOPED_TRACE(bytes);
        const auto response = exchange(bytes);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->statusLine, statusLine);
        EXPECT_EQ(response->body, "Home score: " + std::to_string(++score));
    }
}

TEST_F(ControlServer, ParallelIncrementsOnSeparateConnectionsEachCountOnce) {
    constexpr int kClients = 50;
    std::vector<std::optional<HttpConnection>> connections;
    for (int i = 0; i < kClients; ++i) {
        connections.push_back(HttpConnection::open());
        ASSERT_TRUE(connections.back()) << "connection " << i;
    }

    std::vector<std::optional<HttpResponse>> answers(kClients);
    {
        std::latch go(kClients);
        std::vector<std::jthread> clients;
        for (int i = 0; i < kClients; ++i) {
            clients.emplace_back([&, i] {
                go.arrive_and_wait();  // all requests leave together
                try {
                    connections[i]->send(request("POST", "/increment_home"));
                    answers[i] = connections[i]->read_response(kAnswerTimeout);
                } catch (const std::exception&) {
                    // left empty; reported below
                }
            });
        }
    }

    std::set<std::string> bodies;
    for (int i = 0; i < kClients; ++i) {
        ASSERT_TRUE(answers[i]) << "client " << i;
        EXPECT_EQ(answers[i]->statusLine, kOk);
        bodies.insert(answers[i]->body);
    }
    std::set<std::string> expected;
    for (int score = 3; score < 3 + kClients; ++score) expected.insert("Home score: " + std::to_string(score));
    EXPECT_EQ(bodies, expected);
    EXPECT_EQ(current_state(), state_view({.scoreHome = 2 + kClients}));
}

TEST_F(ControlServer, KeepsHttp11ConnectionsOpenAndClosesHttp10Ones) {
    auto connection = HttpConnection::open();
    ASSERT_TRUE(connection);
    // Pipelined in one write: answered in order on the same connection.
    connection->send(request("POST", "/increment_home") + request("POST", "/increment_home") +
                     request("GET", "/state"));
    const std::string expected[] = {"Home score: 3", "Home score: 4", state_view({.scoreHome = 4})};
    for (const std::string& body : expected) {
        const auto response = connection->read_response(kAnswerTimeout);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->body, body);
    }
    connection->send(request("POST", "/increment_away"));
    const auto later = connection->read_response(kAnswerTimeout);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->body, "Away score: 1");

    auto old = HttpConnection::open();
    ASSERT_TRUE(old);
    old->send(request("GET", "/state", "", "HTTP/1.0"));
    const auto response = old->read_response(kAnswerTimeout);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->statusLine, "HTTP/1.0 200 OK");
    EXPECT_TRUE(old->closed_by_server(kAnswerTimeout));
}

}  // namespace
}  // namespace tallyvane::blackbox
