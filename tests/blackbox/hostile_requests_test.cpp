// Malformed, oversized, slow and cross-site requests against the running tool: each gets its
// answer, the connection is closed where it must be, nothing changes, and the next client is
// served at once.

#include "loopback.hpp"
#include "tool_process.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tallyvane::blackbox {
namespace {

using namespace std::chrono_literals;

constexpr auto kAnswerTimeout = 5s;

class HostileRequests : public ::testing::Test {
protected:
    void SetUp() override {
        tool_.emplace(std::vector<std::string>{display_.address()});
        ASSERT_TRUE(wait_until_serving(*tool_, kAnswerTimeout)) << "the tool does not answer on 127.0.0.1:8080";
    }

    // The state view, which a healthy server gives a fresh client at once.
    std::string state_now() {
        const auto response = exchange(request("GET", "/state"), 1s);
        return response ? response->body : "(no answer)";
    }

    Display display_;
    std::optional<ToolProcess> tool_;
};

TEST_F(HostileRequests, EachIsAnsweredAndChangesNothing) {
    struct Case {
        std::string_view name;
        std::string bytes;
        std::string_view statusLine;  // of the only answer
        bool closes;                  // the server closes the connection after it
    };
    const std::string host = "Host: localhost:8080\r\n";
    const Case cases[] = {
        {"oversized header", "GET /state HTTP/1.1\r\n" + host + "X-Filler: " + std::string(9000, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large", true},
        {"bad request line", "GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request", true},
        {"two Content-Lengths", "POST /increment_home HTTP/1.1\r\n" + host + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab",
         "HTTP/1.1 400 Bad Request", true},
        {"Content-Length with Transfer-Encoding",
         "POST /increment_home HTTP/1.1\r\n" + host + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "HTTP/1.1 400 Bad Request", true},
        {"bare LF line ends", "POST /increment_home HTTP/1.1\nHost: localhost:8080\n\n", "HTTP/1.1 400 Bad Request", true},
        {"body over the limit",
         "POST /increment_home HTTP/1.1\r\n" + host + "Content-Length: 70000\r\n\r\n" + std::string(70000, 'b'),
         "HTTP/1.1 413 Payload Too Large", true},
        {"endless chunk extension",
         "POST /increment_home HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n1;" + std::string(1 << 20, 'x'),
         "HTTP/1.1 400 Bad Request", true},
        {"foreign Host", request("POST", "/increment_home", "Host: evil.example\r\n"), "HTTP/1.1 403 Forbidden", false},
        {"foreign Origin", request("POST", "/start", host + "Origin: http://evil.example\r\n"), "HTTP/1.1 403 Forbidden",
         false},
        {"cross-site fetch", request("POST", "/increment_home", host + "Sec-Fetch-Site: cross-site\r\n"),
         "HTTP/1.1 403 Forbidden", false},
    };
    const std::string before = state_now();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        auto connection = HttpConnection::open();
        ASSERT_TRUE(connection);
        connection->send(c.bytes);
        const auto response = connection->read_response(kAnswerTimeout);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->statusLine, c.statusLine);
        if (c.closes) {
            EXPECT_TRUE(connection->closed_by_server(2s));
        }
        EXPECT_EQ(state_now(), before);
    }
}

TEST_F(HostileRequests, PipelinedRequestsAreAnsweredInOrder) {
    auto connection = HttpConnection::open();
    ASSERT_TRUE(connection);
    connection->send(request("POST", "/increment_away") + request("POST", "/increment_away") +
                     request("POST", "/increment_period"));
    for (const std::string_view body : {"Away score: 1", "Away score: 2", "Period: 2"}) {
        const auto response = connection->read_response(kAnswerTimeout);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->body, body);
    }
}

// A client that trickles its request in cannot hold the connection past the request deadline,
// and holds up nobody else meanwhile.
TEST_F(HostileRequests, SlowHeadersAreCutOff) {
    auto connection = HttpConnection::open();
    ASSERT_TRUE(connection);
    const std::string partial = "GET /state HTTP/1.1\r\nHost: localhost:8080\r\nX-Slow: ";
    connection->send(partial);
    const auto start = Clock::now();
    bool closed = false;
    while (!closed && Clock::now() - start < 15s) {
        connection->send("a");
        EXPECT_NE(state_now(), "(no answer)");
        closed = connection->closed_by_server(500ms);
    }
    EXPECT_TRUE(closed);
    EXPECT_GE(Clock::now() - start, 9s);
}

// CPU seconds the process has used so far.
double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15) ticks += std::stol(field);  // utime, stime
    }
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// With its descriptors used up the tool cannot accept; it must wait without spinning and
// serve again as soon as connections close.
TEST_F(HostileRequests, RunningOutOfDescriptorsDoesNotStopTheServer) {
    constexpr rlim_t kLimit = 48;
    const rlimit limit{kLimit, kLimit};
    ASSERT_EQ(::prlimit(tool_->pid(), RLIMIT_NOFILE, &limit, nullptr), 0) << std::strerror(errno);

    std::vector<HttpConnection> held;
    for (rlim_t i = 0; i < kLimit + 16; ++i) {
        auto connection = HttpConnection::open();  // the kernel's backlog takes what the tool cannot
        ASSERT_TRUE(connection);
        held.push_back(std::move(*connection));
    }
    const double cpuBefore = cpu_seconds(tool_->pid());
    std::this_thread::sleep_for(1s);  // a spinning accept loop would burn this second
    EXPECT_LT(cpu_seconds(tool_->pid()) - cpuBefore, 0.5);

    held.clear();
    const auto response = exchange(request("GET", "/state"), 3s);
    ASSERT_TRUE(response) << "not served after the connections closed";
    EXPECT_EQ(response->statusLine, "HTTP/1.1 200 OK");
    EXPECT_TRUE(tool_->running());
}

}  // namespace
}  // namespace tallyvane::blackbox
