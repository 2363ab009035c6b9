// A console that stops taking lines (a terminal paused with Ctrl-S, a pipe nobody reads) must
// not stop the feed, the control routes or a stop request.

#include "loopback.hpp"
#include "tool_process.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <thread>

namespace tallyvane::blackbox {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartTimeout = 5s;
// A stop request ends the process this soon, whatever its other threads are waiting for.
constexpr auto kStopTimeout = 500ms;

bool exited_normally(const std::optional<int>& status) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// While the console takes nothing: datagrams keep coming about once a second, and the control
// routes answer at once. Gives the last datagram received.
std::string expect_feed_and_routes_unaffected(Display& display) {
    std::string last;
    for (int datagram = 1; datagram <= 3; ++datagram) {
        const auto received = display.receive(kCycleTimeout);
        EXPECT_TRUE(received) << "datagram " << datagram;
        if (!received) return last;
        last = *received;
    }
    const auto increment = exchange(request("POST", "/increment_home"), 1s);
    EXPECT_TRUE(increment && increment->body == "Home score: 3");
    const auto view = exchange(request("GET", "/state"), 1s);
    EXPECT_TRUE(view && view->body.find("<p>Score Home: 3</p>") != std::string::npos);
    return last;
}

// Reads console lines until the Sent line of that datagram; every line on the way must be a
// Sent line.
void expect_lines_up_to(LineReader& console, const std::string& datagram) {
    for (;;) {
        const auto line = console.next_line(kCycleTimeout);
        ASSERT_TRUE(line) << "no Sent line for " << datagram;
        ASSERT_TRUE(line->starts_with("Sent: ")) << *line;
        if (*line == "Sent: " + datagram) return;
    }
}

TEST(PausedConsole, TerminalStoppedWithCtrlS) {
    Display display;
    ToolProcess tool({display.address()}, Console::Terminal);
    ASSERT_TRUE(wait_until_serving(tool, kStartTimeout));
    EXPECT_EQ(tool.out().next_line(kStartTimeout), "Sending data to: " + display.address());
    EXPECT_EQ(tool.out().next_line(kStartTimeout), "Starting server at http://localhost:8080");
    const auto first = display.receive(kCycleTimeout);
    ASSERT_TRUE(first);
    expect_lines_up_to(tool.out(), *first);

    tool.type("\x13");  // Ctrl-S
    const std::string last = expect_feed_and_routes_unaffected(display);

    // Ctrl-Q: the lines held back come, in order, up to the latest datagram's.
    tool.type("\x11");
    expect_lines_up_to(tool.out(), last);

    // Ctrl-C while the terminal is stopped again.
    tool.type("\x13");
    ASSERT_TRUE(display.receive(kCycleTimeout));
    tool.type("\x03");
    EXPECT_TRUE(exited_normally(tool.wait_exit(kStopTimeout)));
}

TEST(PausedConsole, PipeNobodyReads) {
    Display display;
    ToolProcess tool({display.address()}, Console::FullPipe);
    ASSERT_TRUE(wait_until_serving(tool, kStartTimeout));
    const std::string last = expect_feed_and_routes_unaffected(display);

    // Reading again brings, after the pipe's filler, the start-up lines and every Sent line so far.
    std::optional<std::string> line;
    do {
        line = tool.out().next_line(kCycleTimeout);
    } while (line && line->empty());
    EXPECT_EQ(line, "Sending data to: " + display.address());
    EXPECT_EQ(tool.out().next_line(kCycleTimeout), "Starting server at http://localhost:8080");
    expect_lines_up_to(tool.out(), last);
    EXPECT_EQ(tool.err().available(), "");
}

// Standard error nobody reads while the feed is interrupted: its line waits, and the match keeps
// advancing every second all the same.
TEST(PausedConsole, ErrorPipeNobodyReadsWhileTheFeedIsInterrupted) {
    // Nothing routes to this address in the test's own network: every send fails.
    ToolProcess tool({"10.99.0.2:25835"}, Console::FullErrorPipe);
    ASSERT_TRUE(wait_until_serving(tool, kStartTimeout));
    const auto started = exchange(request("POST", "/start"), 1s);
    ASSERT_TRUE(started && started->body == "Counter started");
    std::this_thread::sleep_for(3500ms);
    const auto view = exchange(request("GET", "/state"), 1s);
    ASSERT_TRUE(view);
    const auto at = view->body.find("<p>Main Clock: ");
    ASSERT_NE(at, std::string::npos) << view->body;
    EXPECT_LE(std::stoi(view->body.substr(at + 15)), 1197) << view->body;
    EXPECT_NE(view->body.find("<p>Feed interrupted: Network is unreachable</p>"), std::string::npos) << view->body;
}

TEST(PausedConsole, SigtermWhileARequestIsUnderWayAndNobodyReads) {
    Display display;
    ToolProcess tool({display.address()}, Console::FullPipe);
    ASSERT_TRUE(wait_until_serving(tool, kStartTimeout));
    ASSERT_TRUE(display.receive(kCycleTimeout));
    auto pending = HttpConnection::open();
    ASSERT_TRUE(pending);
    // Its answer is never read.
    pending->send(request("POST", "/increment_home"));

    tool.send_signal(SIGTERM);
    EXPECT_TRUE(exited_normally(tool.wait_exit(kStopTimeout)));
}

// A failed start-up with a full console still writes its error line and ends with status 1,
// also when a stop request comes while it waits for that console: the request ends the wait,
// not the line.
TEST(PausedConsole, FailedStartupStillSaysWhyAndEndsWithStatusOne) {
    const UniqueFd holder = occupy_control_port();
    for (const bool stopRequest : {false, true}) {
        SCOPED_TRACE(stopRequest ? "with a stop request" : "alone");
        ToolProcess tool({"127.0.0.1:9"}, Console::FullPipe);
        if (stopRequest) {
            // Start-up fails at once, then waits up to a second for the console; a request that
            // comes earlier waits for that moment, blocked.
            std::this_thread::sleep_for(300ms);
            tool.send_signal(SIGINT);
        }
        const auto error = tool.err().next_line(kStartTimeout);
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->starts_with("Error: ")) << *error;
        const auto status = tool.wait_exit(kStartTimeout);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
    }
}

}  // namespace
}  // namespace tallyvane::blackbox
