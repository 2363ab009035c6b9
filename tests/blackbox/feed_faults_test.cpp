// The feed through the faults of an ordinary test bench: a hosts file that lists ::1 first, a
// link that goes away for a moment, a name nobody can look up. Each case runs in a network
// namespace of its own; those that change the machine's files also get a mount namespace.

#include "loopback.hpp"
#include "tool_process.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

namespace tallyvane::blackbox {
namespace {

using namespace std::chrono_literals;

constexpr auto kServingTimeout = 5s;

// From here on this process and the programs it starts see `contents` at `path` (e.g. a hosts
// file of the test's own); the machine's file is untouched. False where no mount namespace
// may be made (not root).
bool see_file_as(const std::string& path, const std::string& contents) {
    static const bool privateMounts =
        ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (!privateMounts) return false;
    char name[] = "/tmp/tallyvane-file-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) return false;
    ::close(fd);
    std::ofstream(name) << contents;
    const bool bound = ::mount(name, path.c_str(), nullptr, MS_BIND, nullptr) == 0;
    ::unlink(name);  // the bind mount keeps the file
    return bound;
}

// Runs a command of the iproute2 suite inside the test's own network.
void ip(const std::string& arguments) { ASSERT_EQ(std::system(("ip " + arguments).c_str()), 0) << arguments; }

int main_clock(const std::string& datagram) {
    const std::string key = R"("mainClock":)";
    const auto at = datagram.find(key);
    return at == std::string::npos ? -1 : std::stoi(datagram.substr(at + key.size()));
}

bool running_clock_started(ToolProcess& tool) {
    const auto answer = exchange(request("POST", "/start"));
    return answer && answer->body == "Counter started" && tool.running();
}

TEST(FeedFaults, LocalhostWithIpv6FirstInTheHostsFileReachesTheDisplayOnIpv4) {
    if (!see_file_as("/etc/hosts", "::1 localhost ip6-localhost\n127.0.0.1 localhost\n"))
        GTEST_SKIP() << "needs a mount namespace (root)";
    Display display;
    const std::string destination = "localhost:" + std::to_string(display.port());
    ToolProcess tool({destination});
    ASSERT_TRUE(wait_until_serving(tool, kServingTimeout));
    for (int datagram = 1; datagram <= 2; ++datagram) ASSERT_TRUE(display.receive(kCycleTimeout)) << datagram;
    EXPECT_EQ(tool.err().available(), "");
}

// The display's address goes away for about two seconds ("Network is unreachable") and comes
// back: one line when the feed is interrupted, the control page says so meanwhile, one line when
// it resumes, and the match kept running all along.
TEST(FeedFaults, ALinkDownForTwoSecondsInterruptsTheFeedAndTheMatchGoesOn) {
    ip("addr add 10.99.0.2/32 dev lo");
    Display display(0, true);
    ToolProcess tool({"10.99.0.2:" + std::to_string(display.port())});
    ASSERT_TRUE(wait_until_serving(tool, kServingTimeout));
    ASSERT_TRUE(running_clock_started(tool));
    std::optional<std::string> before;
    // The first datagram may still show the clock stopped; the second shows it running.
    for (int datagram = 1; datagram <= 2; ++datagram) ASSERT_TRUE(before = display.receive(kCycleTimeout));

    ip("addr del 10.99.0.2/32 dev lo");
    EXPECT_EQ(tool.err().next_line(kCycleTimeout), "Feed interrupted: Network is unreachable");
    const auto view = exchange(request("GET", "/state"));
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->body.ends_with("        <p>Feed interrupted: Network is unreachable</p>\n    ")) << view->body;
    std::this_thread::sleep_for(1500ms);  // the link stays down for about two seconds
    EXPECT_EQ(tool.err().available(), "") << "one line for the whole interruption";
    ip("addr add 10.99.0.2/32 dev lo");

    const auto resumed = tool.err().next_line(kCycleTimeout);
    ASSERT_TRUE(resumed);
    int notSent = 0;
    ASSERT_EQ(std::sscanf(resumed->c_str(), "Feed resumed: %d datagrams not sent", &notSent), 1) << *resumed;
    EXPECT_GE(notSent, 2);
    const auto after = display.receive(kCycleTimeout);
    ASSERT_TRUE(after);
    // Every cycle ticked, sent or not: the clock moved once per cycle since the last datagram.
    EXPECT_EQ(main_clock(*before) - main_clock(*after), notSent + 1) << *before << "\n" << *after;
    const auto running = exchange(request("GET", "/state"));
    ASSERT_TRUE(running);
    EXPECT_TRUE(running->body.ends_with(" seconds</p>\n    ")) << running->body;
}

TEST(FeedFaults, ANameNobodyCanLookUpInterruptsOnceAndTheToolKeepsServing) {
    // Nothing answers name questions here, whatever the machine's own resolver is.
    if (!see_file_as("/etc/resolv.conf", "nameserver 127.0.0.1\n")) GTEST_SKIP() << "needs a mount namespace (root)";
    ToolProcess tool({"display.invalid:25835"});
    ASSERT_TRUE(wait_until_serving(tool, kServingTimeout));
    const auto line = tool.err().next_line(kCycleTimeout);
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->starts_with("Feed interrupted: ")) << *line;
    std::this_thread::sleep_for(5s);
    EXPECT_EQ(tool.err().available(), "");
    const auto answer = exchange(request("POST", "/increment_away"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "Away score: 1");
    const auto view = exchange(request("GET", "/state"));
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->body.ends_with("        <p>" + *line + "</p>\n    ")) << view->body;
    EXPECT_TRUE(tool.running());
}

}  // namespace
}  // namespace tallyvane::blackbox
