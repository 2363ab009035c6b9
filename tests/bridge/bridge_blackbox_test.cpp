// The built tallyvane-bridge as a user runs it: its lines, its exit statuses, its default
// addresses. Each case runs in a network namespace of its own.
#include "companion_process.hpp"
#include "loopback.hpp"
#include "tool_process.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cctype>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sstream>
#include <system_error>
#include <thread>

namespace tallyvane::blackbox {
namespace {

using namespace std::chrono_literals;

const Program kBridge{TALLYVANE_BRIDGE};

// A TCP port on 127.0.0.1 held by a listening socket of ours.
UniqueFd occupy_tcp_port(std::uint16_t& port) {
    // SOCK_CLOEXEC keeps this socket out of the bridge processes the test starts later, so only
    // the test itself holds the port.
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The port stays zero, so bind lets the system pick a free one; getsockname then reads back
    // which one it chose.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname needs the buffer's size in and writes the address's size out, so this must be a
    // variable.
    socklen_t size = sizeof at;
    // A failing socket() leaves fd at -1, so bind fails with EBADF and throws here too; the
    // UniqueFd closes any open socket as the exception leaves.
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || ::listen(fd.get(), 1) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&at), &size) != 0)
        throw std::system_error(errno, std::generic_category(), "listen");
    // sin_port is in network byte order, so ntohs gives the number a caller can format.
    port = ntohs(at.sin_port);
    // The port stays taken only while the caller keeps this UniqueFd.
    return fd;
}

// Each case starts a fresh bridge. A bad command line must give status 2 and one standard-error
// line that names the program and mentions the offending part. A port already in use must give
// status 1 and exactly the expected line. Standard output stays empty in every case.
TEST(Bridge, ABadCommandLineGetsOneLineAndStatus2AndATakenPortOneErrorLineAndStatus1) {
    const Display takenUdp;
    // Held for the whole test, so the --listen case finds its TCP port still in use when the
    // bridge tries it.
    std::uint16_t tcpPort = 0;
    const UniqueFd takenTcp = occupy_tcp_port(tcpPort);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;  // the start of the line, or a part of it for a bad command line
    };
    // The usage cases need only a fragment in the line. The two status-1 cases compare the whole
    // line, using the addresses occupied above.
    const Case cases[] = {
        {{"--bogus"}, 2, "--bogus"},
        {{"--listen"}, 2, "--listen"},
        {{"1:2:x"}, 2, "invalid port value"},
        {{"--listen", "localhost:http"}, 2, "--listen localhost:http: invalid port value"},
        {{"25835", "25836"}, 2, "25836"},
        {{"--from"}, 2, "--from"},
        {{"--from", "127.0.0.1", "25836", "25837"}, 2, "25837"},  // --from takes one value: 25836 is the port
        {{"--from", "no-such-host.invalid"}, 2, "--from no-such-host.invalid: "},
        {{takenUdp.address()}, 1, "Error: cannot receive on " + takenUdp.address() + ": Address already in use"},
        {{"--listen", loopback(tcpPort), loopback(free_port())}, 1,
         "Error: cannot listen on " + loopback(tcpPort) + ": Address already in use"},
    };
    for (const Case& c : cases) {
        ToolProcess bridge(kBridge, c.args);
        // rest waits for the bridge to close the pipe. It gives nothing if the pipe is still open
        // after 10 s, and the assert below then fails instead of hanging.
        const auto err = bridge.err().rest(10s);
        const auto out = bridge.out().rest(10s);
        ASSERT_TRUE(err && out);
        // The standard error text goes with a status mismatch, to show what the bridge said.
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
    // SIGTERM runs without --quiet and expects a status line; SIGINT runs with --quiet and expects
    // none. Both must end the bridge with status 0.
    for (const Case c : {Case{SIGTERM, false}, Case{SIGINT, true}}) {
        ToolProcess bridge(kBridge, c.quiet ? std::vector<std::string>{"--quiet"} : std::vector<std::string>{});
        // The first line names the default ports: 25835 for datagrams and 8081 for HTTP.
        EXPECT_EQ(bridge.out().next_line(5s),
                  "Receiving datagrams on 127.0.0.1:25835, serving http://127.0.0.1:8081/ (/feed, /events, /latest)");
        send_datagram(25835, datagram);
        std::optional<HttpResponse> latest;
        // The datagram may not have reached the bridge before the first request, so /latest is
        // asked again until it returns the datagram or 5 s pass.
        for (const auto until = Clock::now() + 5s; Clock::now() < until;) {
            latest = exchange(request("GET", "/latest", "Host: localhost:8081\r\n"), 5s, 8081);
            if (latest && latest->body == datagram) break;
        }
        ASSERT_TRUE(latest);
        EXPECT_EQ(latest->body, datagram);
        if (!c.quiet) {
            // One datagram from one sender gives the counts 1, 0, 1, 0, 0 in this line.
            EXPECT_EQ(bridge.out().next_line(3s), "1 datagrams received, 0 lost for lack of room, 1 senders, 0 subscribers connected, 0 dropped as too slow");
        }

        // Taken before the signal, so the check below measures how long the bridge takes to end.
        const auto asked = Clock::now();
        bridge.send_signal(c.signal);
        EXPECT_EQ(exit_code(bridge, 5s), 0);
        EXPECT_LT(Clock::now() - asked, 1s);
        // Nothing more comes on either stream: with --quiet no status line, and no message at
        // shutdown.
        EXPECT_EQ(bridge.out().rest(5s), "");
        EXPECT_EQ(bridge.err().rest(5s), "");
    }
}

// A UDP socket on 127.0.0.1 at a port of its own, standing in for one program that feeds the bridge.
class Feeder {
public:
    // The socket is bound to port 0 on loopback, so each Feeder gets a distinct source port that
    // the bridge can tell apart.
    Feeder() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
            ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&at), &size) != 0)
            throw std::system_error(errno, std::generic_category(), "bind");
        port_ = ntohs(at.sin_port);
    }
    std::string address() const { return loopback(port_); }
    // The default target is the bridge's default datagram port. The result of sendto is ignored,
    // so a failed send shows up only in the counts.
    void send(std::string_view bytes, std::uint16_t to = 25835) const {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        at.sin_port = htons(to);
        ::sendto(fd_.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&at), sizeof at);
    }

private:
    UniqueFd fd_;
    std::uint16_t port_ = 0;
};

TEST(Bridge, SaysOnceWhenASecondProgramFeedsItAndTakesOneSenderOnlyWithFrom) {
    const Feeder tool;
    const Feeder player;
    struct Case {
        std::vector<std::string> args;
        std::string status;  // after each sent three datagrams
        std::string says;    // on standard error, once
        std::string latest;
    };
    // With no --from, both senders are taken and a warning is written once. With --from naming the
    // tool's address, only the tool's three datagrams count. With a host and no port, both are
    // taken.
    const Case cases[] = {
        {{},
         "6 datagrams received, 0 lost for lack of room, 2 senders, 0 subscribers connected, 0 dropped as too slow",
         "datagrams from a second sender, " + player.address() + ": two programs are feeding this bridge\n",
         R"({"from":"player"})"},
        {{"--from", tool.address()},
         "3 datagrams received, 0 lost for lack of room, 1 senders, 0 subscribers connected, 0 dropped as too slow",
         "datagrams from " + player.address() + " ignored: not the sender --from names\n", R"({"from":"tool"})"},
        {{"--from", "localhost"},  // any port of the host
         "6 datagrams received, 0 lost for lack of room, 2 senders, 0 subscribers connected, 0 dropped as too slow",
         "datagrams from a second sender, " + player.address() + ": two programs are feeding this bridge\n",
         R"({"from":"player"})"},
    };
    for (const Case& c : cases) {
        ToolProcess bridge(kBridge, c.args);
        ASSERT_TRUE(bridge.out().next_line(5s));
        // The tool always sends first, so it is the first sender and the player the second. The
        // last datagram is the player's, so /latest shows the player unless the player is ignored.
        for (int i = 0; i < 3; ++i) {
            tool.send(R"({"from":"tool"})");
            std::this_thread::sleep_for(20ms);
            player.send(R"({"from":"player"})");
            std::this_thread::sleep_for(20ms);
        }
        std::optional<std::string> status;
        // Status lines keep coming with running counts. Reading stops at the first line whose
        // first two characters match, e.g. "6 " for six received; otherwise the last line read
        // stays.
        while (const auto line = bridge.out().next_line(3s)) {
            status = line;
            if (line->starts_with(c.status.substr(0, 2))) break;
        }
        EXPECT_EQ(status, c.status);
        const auto latest = exchange(request("GET", "/latest", "Host: localhost:8081\r\n"), 5s, 8081);
        ASSERT_TRUE(latest);
        EXPECT_EQ(latest->body, c.latest);
        bridge.send_signal(SIGTERM);
        EXPECT_EQ(exit_code(bridge, 5s), 0);
        // Read after the exit, so all standard error is there: the warning appears exactly once
        // although the player sent three datagrams.
        EXPECT_EQ(bridge.err().rest(5s), c.says);
    }
}

// The counts a status line gives, in its order.
std::vector<std::uint64_t> counts_in(const std::string& line) {
    // Each whitespace-separated word starting with a digit is parsed by stoull up to its first
    // non-digit. For example, "1 datagrams received, 0 lost ..." yields 1, 0, 1, 0, 0.
    std::vector<std::uint64_t> counts;
    std::istringstream words(line);
    for (std::string word; words >> word;)
        if (!word.empty() && std::isdigit(static_cast<unsigned char>(word[0]))) counts.push_back(std::stoull(word));
    return counts;
}

// SIGSTOP freezes the bridge while a burst piles up in its socket buffer. A burst of 1000 must fit
// whole; a burst of 30000 must overflow, and the system's drops must be counted as lost.
TEST(Bridge, ABurstOfAThousandWaitsWholeWhileTheBridgeIsHeldUpAndWhatTheSystemDropsIsCounted) {
    ToolProcess bridge(kBridge, {});
    // The startup line is taken so the reads below see only status lines.
    ASSERT_TRUE(bridge.out().next_line(5s));
    const Feeder player;
    // Each round: the bridge stopped, a burst sent, the bridge let go; what was received and
    // lost add up to all that was sent. The system counts its drops on the datagrams that come
    // after them: the feed goes on meanwhile.
    const std::string datagram = R"({"mainClock":1200,"mainClockIsRunning":true,"period":1})";
    struct Round {
        int datagrams;
        bool lossless;
    };
    // Counts the trickle datagrams as well as the bursts, across both rounds.
    std::uint64_t sent = 0;
    for (const Round round : {Round{1000, true}, Round{30000, false}}) {
        bridge.send_signal(SIGSTOP);
        for (int i = 0; i < round.datagrams; ++i) player.send(datagram);
        sent += static_cast<std::uint64_t>(round.datagrams);
        bridge.send_signal(SIGCONT);
        std::vector<std::uint64_t> counts;
        // A datagram every 200 ms keeps the feed going, so the drops get reported. The loop ends
        // once received plus lost (the first two counts) equals everything sent.
        for (const auto until = Clock::now() + 10s; Clock::now() < until;) {
            std::this_thread::sleep_for(200ms);
            player.send(datagram);
            ++sent;
            if (const auto line = bridge.out().next_line(1s)) counts = counts_in(*line);
            if (counts.size() == 5 && counts[0] + counts[1] == sent) break;
        }
        ASSERT_EQ(counts.size(), 5u);
        EXPECT_EQ(counts[0] + counts[1], sent) << round.datagrams;
        // Only the first round must lose nothing; the second must lose at least one.
        if (round.lossless) EXPECT_EQ(counts[1], 0u);
        else EXPECT_GT(counts[1], 0u);
    }
}

}  // namespace
}  // namespace tallyvane::blackbox
