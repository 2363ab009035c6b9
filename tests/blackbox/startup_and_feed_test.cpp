// Start-up lines, exit status and the state datagram feed, seen from outside the process.

#include "loopback.hpp"
#include "tool_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ostream>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <system_error>
#include <vector>

namespace tallyvane::blackbox {
namespace {

using namespace std::chrono_literals;

constexpr auto kLineTimeout = 5s;   // generous, for a loaded machine

constexpr std::string_view kDefaultLine = "No destination address provided. Using default: 127.0.0.1:25835";
constexpr std::string_view kServerLine = "Starting server at http://localhost:8080";
constexpr std::string_view kStartupDatagram =
    R"({"mainClock":1200,"mainClockIsRunning":false,"penAway1":0,"penAway2":0,"penHome1":0,"penHome2":0,"period":1,"scoreAway":0,"scoreHome":2})";
constexpr std::string_view kDisplay = "{display}";  // stands for the test display's address in the tables

std::vector<std::string> read_lines(LineReader& reader, std::size_t count) {
    std::vector<std::string> lines;
    while (lines.size() < count) {
        auto line = reader.next_line(kLineTimeout);
        if (!line) break;
        lines.push_back(std::move(*line));
    }
    return lines;
}

::testing::AssertionResult exited_with(const std::optional<int>& status, int code) {
    if (!status) return ::testing::AssertionFailure() << "still running";
    if (WIFSIGNALED(*status)) return ::testing::AssertionFailure() << "killed by signal " << WTERMSIG(*status);
    if (WEXITSTATUS(*status) != code)
        return ::testing::AssertionFailure() << "exit status " << WEXITSTATUS(*status) << ", not " << code;
    return ::testing::AssertionSuccess();
}

std::vector<std::string> with_display(std::vector<std::string> texts, const Display& display) {
    for (std::string& text : texts) {
        if (const auto at = text.find(kDisplay); at != std::string::npos)
            text.replace(at, kDisplay.size(), display.address());
    }
    return texts;
}

// --- Start-up lines -------------------------------------------------------------------------

struct StartupCase {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> lines;
};

void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.name; }

class StartupLines : public ::testing::TestWithParam<StartupCase> {};

TEST_P(StartupLines, ComeInOrderAndTheServerRuns) {
    Display display;
    const StartupCase& param = GetParam();
    ToolProcess tool(with_display(param.args, display));

    const auto expected = with_display(param.lines, display);
    EXPECT_EQ(read_lines(tool.out(), expected.size()), expected);
    ASSERT_TRUE(wait_until_serving(tool, kLineTimeout));

    if (!param.args.empty() && param.args.front() == kDisplay) {
        // The feed reaches the first argument's address, its Sent line is the next line, and
        // nothing, about extra arguments or otherwise, has gone to standard error.
        const auto datagram = display.receive(kCycleTimeout);
        ASSERT_TRUE(datagram);
        EXPECT_EQ(tool.out().next_line(kLineTimeout), "Sent: " + *datagram);
        EXPECT_EQ(tool.err().available(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Startup, StartupLines,
    ::testing::Values(
        StartupCase{"NoArgument",
                    {},
                    {std::string(kDefaultLine), "Sending data to: 127.0.0.1:25835", std::string(kServerLine)}},
        StartupCase{"OneArgument", {"{display}"}, {"Sending data to: {display}", std::string(kServerLine)}},
        StartupCase{"EmptyArgument", {""}, {"Sending data to: ", std::string(kServerLine)}},
        // Only -h, --help and --version are answered; anything else is a destination.
        StartupCase{"OptionLikeArgument", {"--Help"}, {"Sending data to: --Help", std::string(kServerLine)}},
        StartupCase{"SecondArgumentIgnored",
                    {"{display}", "127.0.0.1:9"},
                    {"Sending data to: {display}", std::string(kServerLine)}},
        // Bytes that are not valid UTF-8 are printed as given. No colon, so no name lookup.
        StartupCase{"ArgumentBytesUnchanged",
                    {"caf\xc3\xa9\xff\x01"},
                    {"Sending data to: caf\xc3\xa9\xff\x01", std::string(kServerLine)}}),
    [](const ::testing::TestParamInfo<StartupCase>& info) { return info.param.name; });

TEST(Startup, TakenControlPortGivesTheStartupLinesAnErrorLineAndStatusOne) {
    const UniqueFd holder = occupy_control_port();
    ToolProcess tool({});

    EXPECT_EQ(tool.out().rest(kLineTimeout), std::string(kDefaultLine) + "\nSending data to: 127.0.0.1:25835\n" +
                                                 std::string(kServerLine) + "\n");
    const auto errors = tool.err().rest(kLineTimeout);
    ASSERT_TRUE(errors);
    EXPECT_TRUE(errors->starts_with("Error: ")) << *errors;
    EXPECT_NE(errors->find("(errno 98)"), std::string::npos) << *errors;
    EXPECT_EQ(std::count(errors->begin(), errors->end(), '\n'), 1) << *errors;
    EXPECT_TRUE(errors->ends_with("\n")) << *errors;
    EXPECT_TRUE(exited_with(tool.wait_exit(kLineTimeout), 1));
}

// --- Stopping -------------------------------------------------------------------------------

class StopSignal : public ::testing::TestWithParam<int> {};

TEST_P(StopSignal, EndsAtOnceWithStatusZeroAndNoLineOfItsOwn) {
    Display display;
    ToolProcess tool({display.address()});
    ASSERT_EQ(read_lines(tool.out(), 2).size(), 2u);
    ASSERT_TRUE(wait_until_serving(tool, kLineTimeout));
    // A connection in the middle of a request must not hold up the stop.
    auto pending = HttpConnection::open();
    ASSERT_TRUE(pending);
    pending->send("GET /state HTTP/1.1\r\n");

    tool.send_signal(GetParam());
    EXPECT_TRUE(exited_with(tool.wait_exit(kLineTimeout), 0));

    const auto out = tool.out().rest(kLineTimeout);
    ASSERT_TRUE(out);
    // Only feed lines may still have come; stopping writes nothing of its own.
    std::string_view rest = *out;
    for (auto end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
        EXPECT_TRUE(rest.starts_with("Sent: ")) << rest.substr(0, end);
        rest.remove_prefix(end + 1);
    }
    EXPECT_EQ(rest, "");
    EXPECT_EQ(tool.err().rest(kLineTimeout), "");
}

INSTANTIATE_TEST_SUITE_P(Startup, StopSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

// A stop request that comes before the server runs still ends the process with status 0.
TEST(Startup, StopRightAfterTheServerLineEndsWithStatusZero) {
    for (const int signal : {SIGINT, SIGTERM, SIGINT, SIGTERM, SIGINT, SIGTERM}) {
        ToolProcess tool({"127.0.0.1:9"});
        ASSERT_EQ(read_lines(tool.out(), 2).size(), 2u);
        tool.send_signal(signal);
        EXPECT_TRUE(exited_with(tool.wait_exit(kLineTimeout), 0)) << "signal " << signal;
    }
}

// --- The state datagram feed ----------------------------------------------------------------

TEST(Feed, FirstDatagramIsTheStartupStateAboutOneSecondAfterStartup) {
    Display display;
    ToolProcess tool({display.address()});

    const auto first = display.receive(kCycleTimeout);
    const auto arrived = Clock::now();
    ASSERT_TRUE(first);
    // The loop sleeps before its first cycle, so nothing goes out straight away.
    EXPECT_GE(arrived - tool.started_at(), 900ms);
    EXPECT_EQ(*first, kStartupDatagram);
    EXPECT_EQ(first->size(), 136u);
    EXPECT_EQ(read_lines(tool.out(), 3), (std::vector<std::string>{"Sending data to: " + display.address(),
                                                                   std::string(kServerLine), "Sent: " + *first}));

    // A stopped clock: the next cycle sends the same state again, with its own Sent line.
    const auto second = display.receive(kCycleTimeout);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, kStartupDatagram);
    EXPECT_EQ(tool.out().next_line(kLineTimeout), "Sent: " + *second);
}

TEST(Feed, DefaultDestinationIsLoopbackPort25835) {
    std::optional<Display> display;
    try {
        display.emplace(25835);
    } catch (const std::system_error& error) {
        GTEST_SKIP() << "cannot listen on 127.0.0.1:25835 here: " << error.what();
    }
    ToolProcess tool({});
    EXPECT_EQ(display->receive(kCycleTimeout), kStartupDatagram);
}

TEST(Feed, GoesOnAfterTheReaderClosesStandardOutput) {
    Display display;
    ToolProcess tool({display.address()});
    ASSERT_EQ(read_lines(tool.out(), 2).size(), 2u);
    tool.out().close();

    // The first Sent line meets the closed pipe; the second datagram shows the feed outlived it.
    for (int datagram = 1; datagram <= 2; ++datagram) {
        ASSERT_TRUE(display.receive(kCycleTimeout)) << "datagram " << datagram;
    }
    EXPECT_TRUE(tool.running());
    EXPECT_TRUE(wait_until_serving(tool, kLineTimeout));
    EXPECT_EQ(tool.err().available(), "");
}

struct BadDestination {
    std::string name;
    std::string destination;
    std::string error;
};

void PrintTo(const BadDestination& d, std::ostream* os) { *os << '"' << d.destination << '"'; }

class FeedFailure : public ::testing::TestWithParam<BadDestination> {};

// A destination that can never work stops the feed at its first cycle, for good.
TEST_P(FeedFailure, StopsTheFeedWithOneReportWhileTheServerGoesOn) {
    const BadDestination& param = GetParam();
    ToolProcess tool({param.destination});
    EXPECT_EQ(read_lines(tool.out(), 2),
              (std::vector<std::string>{"Sending data to: " + param.destination, std::string(kServerLine)}));
    ASSERT_TRUE(wait_until_serving(tool, kLineTimeout));

    const auto report = tool.err().next_line(kCycleTimeout);
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, "Feed stopped: " + param.error);
    // Nothing was sent, so no Sent line; the report stands alone.
    EXPECT_EQ(tool.out().available(), "");
    EXPECT_EQ(tool.err().available(), "");

    const auto answer = exchange(request("POST", "/increment_home"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "Home score: 3");
    // The control page says why the display gets nothing.
    const auto view = exchange(request("GET", "/state"));
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->body.ends_with("        <p>Feed stopped: " + param.error + "</p>\n    ")) << view->body;
    EXPECT_TRUE(tool.running());
}

INSTANTIATE_TEST_SUITE_P(
    Feed, FeedFailure,
    ::testing::Values(BadDestination{"NoColon", "nohostcolon", "invalid socket address"},
                      BadDestination{"Empty", "", "invalid socket address"},
                      BadDestination{"PortAboveRange", "127.0.0.1:65536", "invalid port value"},
                      BadDestination{"PortZero", "127.0.0.1:0", "invalid port value"},
                      // The feed socket is IPv4: no later cycle could reach this one.
                      BadDestination{"Ipv6Literal", "[::1]:25835", "Address family not supported by protocol"},
                      BadDestination{"Ipv6WithoutBrackets", "::1:25835", "Address family not supported by protocol"},
                      BadDestination{"EmptyHost", ":25835", "Host not found (authoritative)"}),
    [](const ::testing::TestParamInfo<BadDestination>& info) { return info.param.name; });

}  // namespace
}  // namespace tallyvane::blackbox
