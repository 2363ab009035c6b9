// The built tallyvane-bridge as a user runs it: its lines, its exit statuses, its default
// addresses. Each case runs in a network namespace of its own.
#include "companion_process.hpp"
#include "loopback.hpp"
#include "tool_process.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <system_error>

namespace tallyvane::blackbox {
namespace {

using namespace std::chrono_literals;

const Program kBridge{TALLYVANE_BRIDGE};

// A TCP port on 127.0.0.1 held by a listening socket of ours.
UniqueFd occupy_tcp_port(std::uint16_t& port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || ::listen(fd.get(), 1) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&at), &size) != 0)
        throw std::system_error(errno, std::generic_category(), "listen");
    port = ntohs(at.sin_port);
    return fd;
}

TEST(Bridge, ABadCommandLineGetsOneLineAndStatus2AndATakenPortOneErrorLineAndStatus1) {
    const Display takenUdp;
    std::uint16_t tcpPort = 0;
    const UniqueFd takenTcp = occupy_tcp_port(tcpPort);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;  // the start of the line, or a part of it for a bad command line
    };
    const Case cases[] = {
        {{"--bogus"}, 2, "--bogus"},
        {{"--listen"}, 2, "--listen"},
        {{"1:2:x"}, 2, "invalid port value"},
        {{"--listen", "localhost:http"}, 2, "--listen localhost:http: invalid port value"},
        {{"25835", "25836"}, 2, "25836"},
        {{takenUdp.address()}, 1, "Error: cannot receive on " + takenUdp.address() + ": Address already in use"},
        {{"--listen", loopback(tcpPort), loopback(free_port())}, 1,
         "Error: cannot listen on " + loopback(tcpPort) + ": Address already in use"},
    };
    for (const Case& c : cases) {
        ToolProcess bridge(kBridge, c.args);
        const auto err = bridge.err().rest(10s);
        const auto out = bridge.out().rest(10s);
        ASSERT_TRUE(err && out);
        EXPECT_EQ(exit_code(bridge), c.status) << *err;
        const auto lines = lines_of(*err);
        ASSERT_EQ(lines.size(), 1u) << *err;
        if (c.status == 1) {
            EXPECT_EQ(lines[0], c.says);
        } else {
            EXPECT_TRUE(lines[0].starts_with("tallyvane-bridge: ")) << lines[0];
            EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
        }
        EXPECT_EQ(*out, "");
    }
}

TEST(Bridge, ServesOnItsDefaultAddressesSaysWhatItCountsAndEndsAtOnceOnAStopSignal) {
    const std::string datagram = R"({"mainClock":754})";
    struct Case {
        int signal;
        bool quiet;
    };
    for (const Case c : {Case{SIGTERM, false}, Case{SIGINT, true}}) {
        ToolProcess bridge(kBridge, c.quiet ? std::vector<std::string>{"--quiet"} : std::vector<std::string>{});
        EXPECT_EQ(bridge.out().next_line(5s),
                  "Receiving datagrams on 127.0.0.1:25835, serving http://127.0.0.1:8081/ (/feed, /events, /latest)");
        send_datagram(25835, datagram);
        std::optional<HttpResponse> latest;
        for (const auto until = Clock::now() + 5s; Clock::now() < until;) {
            latest = exchange(request("GET", "/latest", "Host: localhost:8081\r\n"), 5s, 8081);
            if (latest && latest->body == datagram) break;
        }
        ASSERT_TRUE(latest);
        EXPECT_EQ(latest->body, datagram);
        if (!c.quiet) {
            EXPECT_EQ(bridge.out().next_line(3s), "1 datagrams received, 0 subscribers connected, 0 dropped as too slow");
        }

        const auto asked = Clock::now();
        bridge.send_signal(c.signal);
        EXPECT_EQ(exit_code(bridge, 5s), 0);
        EXPECT_LT(Clock::now() - asked, 1s);
        EXPECT_EQ(bridge.out().rest(5s), "");
        EXPECT_EQ(bridge.err().rest(5s), "");
    }
}

}  // namespace
}  // namespace tallyvane::blackbox
