// Malformed, oversized, slow and stalling clients against the HTTP server in this process: each
// gets its answer, the connection is closed when a deadline passes, nothing changes, and the
// next client is served at once.

#include "in_process_server.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <vector>

namespace tallyvane::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kCloseTimeout = 5s;

// The one deadline a test is about made short; the others, the program's, are seconds beyond
// the test's own timeouts, so when a connection ends, that deadline ended it. One worker, to
// show that it serves others meanwhile.
web::ServerOptions with_short(web::ServerOptions::Duration web::ServerOptions::*deadline) {
    web::ServerOptions options = test_options();
    options.*deadline = 200ms;
    options.workers = 1;
    return options;
}

// Whether a fresh client is answered GET /state at once.
bool serves(const InProcessServer& server) {
    const auto response = server.exchange(server.request("GET", "/state"), 2s);
    return response && response->statusLine == "HTTP/1.1 200 OK";
}

TEST(HostileRequests, EachIsAnsweredAndChangesNothing) {
    const InProcessServer server;
    struct Case {
        std::string_view name;
        std::string bytes;
        std::string_view statusLine;  // of the only answer
        bool closes;                  // the server closes the connection after it
    };
    const std::string host = server.host();
    const Case cases[] = {
        {"oversized header", "GET /state HTTP/1.1\r\n" + host + "X-Filler: " + std::string(9000, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large", true},
        {"bad request line", "GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request", true},
        {"HTTP/2 request line", "GET /state HTTP/2.0\r\n" + host + "\r\n", "HTTP/1.1 400 Bad Request", true},
        {"two Content-Lengths",
         "POST /increment_home HTTP/1.1\r\n" + host + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab",
         "HTTP/1.1 400 Bad Request", true},
        {"Content-Length with Transfer-Encoding",
         "POST /increment_home HTTP/1.1\r\n" + host + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "HTTP/1.1 400 Bad Request", true},
        {"bare LF line ends", "POST /increment_home HTTP/1.1\n" + host.substr(0, host.size() - 2) + "\n\n",
         "HTTP/1.1 400 Bad Request", true},
        {"body over the limit",
         "POST /increment_home HTTP/1.1\r\n" + host + "Content-Length: 70000\r\n\r\n" + std::string(70000, 'b'),
         "HTTP/1.1 413 Payload Too Large", true},
        {"endless chunk extension",
         "POST /increment_home HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n1;" + std::string(1 << 20, 'x'),
         "HTTP/1.1 400 Bad Request", true},
        {"cross-site POST", server.request("POST", "/increment_home", "Sec-Fetch-Site: cross-site\r\n"),
         "HTTP/1.1 403 Forbidden", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        auto connection = server.connect();
        ASSERT_TRUE(connection);
        connection->send(c.bytes);
        const auto response = connection->read_response(kAnswerTimeout);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->statusLine, c.statusLine);
        EXPECT_EQ(response->count("Date"), 1u);
        if (c.closes) {
            EXPECT_EQ(response->header("Connection"), "close");
            EXPECT_TRUE(connection->closed_by_server(kCloseTimeout));
        }
        EXPECT_EQ(server.state(), GameState{});
        EXPECT_TRUE(serves(server));
    }
}

// A connection with no request under way is closed once the idle deadline passes, fresh or
// kept alive after an answer.
TEST(HostileRequests, IdleConnectionsAreClosed) {
    const web::ServerOptions options = with_short(&web::ServerOptions::idleDeadline);
    const InProcessServer server(options);

    auto fresh = server.connect();
    ASSERT_TRUE(fresh);
    auto kept = server.connect();
    ASSERT_TRUE(kept);
    kept->send(server.request("GET", "/state"));
    ASSERT_TRUE(kept->read_response(kAnswerTimeout));
    const auto start = Clock::now();
    EXPECT_TRUE(fresh->closed_by_server(kCloseTimeout));
    EXPECT_TRUE(kept->closed_by_server(kCloseTimeout));
    EXPECT_GE(Clock::now() - start, options.idleDeadline - 50ms);
}

// A client that trickles its request in cannot hold the connection past the request deadline,
// and holds up nobody else meanwhile, even with one worker.
TEST(HostileRequests, SlowHeadersAreCutOff) {
    const web::ServerOptions options = with_short(&web::ServerOptions::requestDeadline);
    const InProcessServer server(options);

    auto connection = server.connect();
    ASSERT_TRUE(connection);
    const auto start = Clock::now();
    connection->send("GET /state HTTP/1.1\r\n" + server.host() + "X-Slow: ");
    bool closed = false;
    while (!closed && Clock::now() - start < kCloseTimeout) {
        try {
            connection->send("a");
        } catch (const std::system_error&) {
            break;  // reset by the server
        }
        EXPECT_TRUE(serves(server));
        closed = connection->closed_by_server(20ms);
    }
    EXPECT_LT(Clock::now() - start, kCloseTimeout) << "still open";
    EXPECT_GE(Clock::now() - start, options.requestDeadline);
}

// A client that sends requests but never reads the answers loses its connection once an
// answer has waited the write deadline; the worker serves others meanwhile.
TEST(HostileRequests, ClientThatDoesNotReadIsCutOff) {
    const InProcessServer server(with_short(&web::ServerOptions::writeDeadline));

    const blackbox::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(fd);
    // A small receive window, set before connecting, so that the answers pile up at the server.
    const int small = 4096;
    ASSERT_EQ(::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    // Pipelined requests for the page, until the server stops taking them or their answers
    // are far more than the socket buffers hold.
    const std::string request = server.request("GET", "/");
    int sent = 0;
    while (sent < 20000 && ::send(fd.get(), request.data(), request.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) ++sent;
    ASSERT_GT(sent, 0) << std::strerror(errno);
    EXPECT_TRUE(serves(server));

    // Closed or reset by the server, seen without reading what it sent.
    pollfd entry{fd.get(), POLLRDHUP, 0};
    EXPECT_EQ(::poll(&entry, 1, static_cast<int>(std::chrono::milliseconds(kCloseTimeout).count())), 1);
    EXPECT_NE(entry.revents & (POLLRDHUP | POLLHUP | POLLERR), 0);
    EXPECT_TRUE(serves(server));
}

// The lowest free descriptor number: the next one the system hands out.
int lowest_free_descriptor() {
    const int probe = ::dup(STDIN_FILENO);
    ::close(probe);
    return probe;
}

double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Restores the descriptor limit when it goes.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        const rlimit lowered{limit, saved_.rlim_max};
        if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) throw std::system_error(errno, std::generic_category(), "setrlimit");
    }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

// With its descriptors used up the server cannot accept; it must wait without spinning and
// serve again as soon as connections close. The limit is this test process's own.
TEST(HostileRequests, RunningOutOfDescriptorsDoesNotStopTheServer) {
    web::ServerOptions options = test_options();
    options.workers = 1;
    const InProcessServer server(options);
    constexpr int kHeld = 16;

    std::vector<blackbox::UniqueFd> held;
    for (int i = 0; i < kHeld; ++i) held.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    {
        // Room for two more at most: the server accepts one or two held connections, then runs out.
        const DescriptorLimit limit(static_cast<rlim_t>(lowest_free_descriptor()) + 2);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(server.port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::vector<pollfd> entries;
        for (const auto& fd : held) {
            ASSERT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
            entries.push_back({fd.get(), POLLIN, 0});
        }

        // While nothing can be accepted: no answer to wait for, and no processor time burnt.
        const double cpuBefore = cpu_seconds();
        const auto start = Clock::now();
        while (Clock::now() - start < 300ms) ::poll(entries.data(), entries.size(), 300);
        EXPECT_LT(cpu_seconds() - cpuBefore, 0.1);

        held.clear();
        EXPECT_TRUE(serves(server)) << "not served after the connections closed";
    }
    EXPECT_TRUE(serves(server));
}

}  // namespace
}  // namespace tallyvane::testing
