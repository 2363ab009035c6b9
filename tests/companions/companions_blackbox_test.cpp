// The built companions as a user runs them: the watcher against the real tool and against
// crafted datagrams, the relay through real sockets, and their command lines.
#include "companion_process.hpp"
#include "feed/match_tick.hpp"
#include "feed/state_datagram.hpp"
#include "loopback.hpp"
#include "relay/relay_channel.hpp"
#include "tool_process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <memory>
#include <set>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <regex>
#include <system_error>
#include <thread>

namespace tallyvane::blackbox {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const Program kWatch{TALLYVANE_WATCH};
const Program kRelay{TALLYVANE_RELAY};
const Program kPlay{TALLYVANE_PLAY};

const std::string kStartUp =
    R"({"mainClock":1200,"mainClockIsRunning":false,"penAway1":0,"penAway2":0,"penHome1":0,"penHome2":0,"period":1,"scoreAway":0,"scoreHome":2})";

std::vector<std::string> codes(const json& line) {
    std::vector<std::string> names;
    for (const json& problem : line["problems"]) names.push_back(problem["code"]);
    return names;
}

// A running match as the tool's feed shows it, one datagram per cycle from this state on.
std::vector<std::string> running_match(GameState state, std::size_t count) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < count; ++i) {
        texts.push_back(feed::state_datagram_text(state));
        std::int32_t noGoal = 0;
        feed::tick(state, noGoal, feed::GoalDraws{});
    }
    return texts;
}

GameState running_from(std::int32_t clock) {
    GameState state;
    state.mainClockIsRunning = true;
    state.mainClock = clock;
    state.penHome1 = 3;  // runs out early in the feed
    state.penAway2 = 120;
    return state;
}

// Start + i * gap for i from 0 to count - 1.
std::vector<Clock::duration> every(Clock::duration gap, std::size_t count) {
    std::vector<Clock::duration> dues;
    for (std::size_t i = 0; i < count; ++i) dues.push_back(gap * static_cast<int>(i));
    return dues;
}

// Sends datagram i at start + dues[i] (start + i * gap), on an absolute schedule, from a
// thread of its own; waits for the last one when it goes.
class SteadySender {
public:
    SteadySender(std::uint16_t port, std::vector<std::string> datagrams, Clock::duration gap)
        : SteadySender(port, datagrams, every(gap, datagrams.size())) {}

    SteadySender(std::uint16_t port, std::vector<std::string> datagrams, std::vector<Clock::duration> dues)
        : thread_([this, port, datagrams = std::move(datagrams), dues = std::move(dues)] {
              const auto start = Clock::now();
              for (std::size_t i = 0; i < datagrams.size(); ++i) {
                  const auto due = start + dues[i];
                  std::this_thread::sleep_until(due);
                  send_datagram(port, datagrams[i]);
                  lateness_ = std::max(lateness_, Clock::now() - due);
              }
          }) {}

    // Once every datagram is sent: how far behind its schedule the latest one went out. A
    // machine busy enough to hold this thread up sends a burst that no watcher should accept.
    Clock::duration lateness() {
        thread_.join();
        return lateness_;
    }

private:
    Clock::duration lateness_{};
    std::jthread thread_;  // last: starts once the rest exists
};

// The watcher's verdicts on timing are only as good as the sender's timing.
constexpr auto kLateSender = 150ms;

// The JSON lines of the watcher's output; the pipe's filler lines are empty.
std::vector<json> json_lines(const std::string& out) {
    std::vector<json> lines;
    for (const std::string& line : lines_of(out)) {
        if (!line.empty()) lines.push_back(json::parse(line));
    }
    return lines;
}

TEST(Watcher, TimesArrivalsNotReadsThroughAStalledOutput) {
    const std::uint16_t port = free_port();
    constexpr std::size_t kDatagrams = 24;
    // Nobody reads the watcher's output pipe, already full, until five seconds have passed: the
    // datagrams wait in its socket meanwhile.
    // A sender that a busy machine wakes late is no fault here: 200 ms either way is allowed,
    // while the five seconds of the stall would still show.
    ToolProcess watch(kWatch, {"--json", "--interval", "250", "--tolerance", "200", "--count", std::to_string(kDatagrams),
                               loopback(port)},
                      Console::FullPipe);
    ASSERT_TRUE(wait_until_bound(watch, port));
    const auto sent = running_match(running_from(1200), kDatagrams);
    SteadySender sender(port, sent, 250ms);
    std::this_thread::sleep_for(5s);

    const auto out = watch.out().rest(20s);
    ASSERT_TRUE(out);
    if (sender.lateness() > kLateSender) GTEST_SKIP() << "the machine held the sender up; nothing to judge";
    EXPECT_EQ(exit_code(watch), 0) << *out;
    const auto lines = json_lines(*out);
    ASSERT_EQ(lines.size(), kDatagrams + 1) << *out;
    for (std::size_t i = 0; i < kDatagrams; ++i) {
        EXPECT_EQ(lines[i]["seq"], i + 1);
        EXPECT_EQ(lines[i]["text"], sent[i]);
        EXPECT_TRUE(lines[i]["problems"].empty()) << lines[i].dump();
    }
    EXPECT_EQ(lines.back()["summary"]["problems"], 0) << lines.back().dump();
}

TEST(Watcher, CountsWhatARelayLosesAsLostDatagrams) {
    constexpr std::uint64_t kSeed = 13;  // drops single datagrams, a pair and a run of three
    constexpr std::size_t kDatagrams = 18;
    // From 9 on the clock, so that a pair is lost across the roll-over.
    const auto sent = running_match(running_from(9), kDatagrams);
    std::vector<std::size_t> delivered;  // indexes into sent, as the relay's own decisions give them
    relay::Channel channel(relay::Impairments{0.3, 0, 0, 0, {}, {}}, relay::seeded_draws(kSeed, 0));
    for (std::size_t i = 0; i < kDatagrams; ++i) {
        channel.receive(relay::Clock::time_point{}, i + 1, sent[i]);
        for (const auto& out : channel.take_due(relay::Clock::time_point{})) delivered.push_back(out.seq - 1);
    }
    ASSERT_GE(delivered.size(), 2u);
    ASSERT_EQ(delivered.front(), 0u);

    const std::uint16_t watchPort = free_port();
    // Intervals of 500 ms, each allowed to be 240 ms off: a busy machine's late wake-up is no
    // fault, and 2 to 4 intervals stay apart.
    ToolProcess watch(kWatch, {"--json", "--interval", "500", "--tolerance", "240", "--count",
                               std::to_string(delivered.size()), loopback(watchPort)});
    ASSERT_TRUE(wait_until_bound(watch, watchPort));
    const std::uint16_t relayPort = free_port();
    ToolProcess relay(kRelay, {"--seed", std::to_string(kSeed), "--loss", "0.3", "--quiet", loopback(relayPort),
                               loopback(watchPort)});
    ASSERT_TRUE(wait_until_bound(relay, relayPort));
    SteadySender sender(relayPort, sent, 500ms);

    const auto out = watch.out().rest(20s);
    ASSERT_TRUE(out);
    if (sender.lateness() > kLateSender) GTEST_SKIP() << "the machine held the sender up; nothing to judge";
    EXPECT_EQ(exit_code(watch), 1);
    const auto lines = json_lines(*out);
    ASSERT_EQ(lines.size(), delivered.size() + 1) << *out;
    // The relay forwards each datagram as it comes, but a busy machine may hold it up: an interval
    // the watcher measured off the schedule is the watcher's to judge by its timing rules, and
    // only those on time are held to the lost rule here.
    // A gap is reported on the next datagram in its slot, once none of it came late: "N datagrams
    // lost before #S", S the datagram after the gap.
    std::map<std::size_t, std::size_t> gapBefore;  // seq -> datagrams lost before it
    for (std::size_t i = 1; i < delivered.size(); ++i) {
        if (delivered[i] - delivered[i - 1] > 1) gapBefore[i + 1] = delivered[i] - delivered[i - 1] - 1;
    }
    std::size_t judged = 0;
    std::set<std::size_t> reported;
    std::set<std::size_t> lengths;
    for (std::size_t i = 0; i < delivered.size(); ++i) {
        EXPECT_EQ(lines[i]["text"], sent[delivered[i]]) << i;
        for (const json& problem : lines[i]["problems"]) {
            if (problem["code"] != "lost") continue;
            const std::string text = problem["text"];
            static const std::regex kLost(R"(^([0-9]+) (datagram|datagrams) lost before #([0-9]+): )");
            std::smatch said;
            ASSERT_TRUE(std::regex_search(text, said, kLost)) << text;
            const std::size_t count = std::stoul(said[1]);
            const std::size_t before = std::stoul(said[3]);
            EXPECT_EQ(gapBefore[before], count) << text;
            EXPECT_EQ(said[2], count == 1 ? "datagram" : "datagrams") << text;
            reported.insert(before);
            lengths.insert(count);
        }
        const std::size_t lost = i == 0 ? 0 : delivered[i] - delivered[i - 1] - 1;
        if (i > 0 && std::abs(lines[i]["interval_ms"].get<int>() - static_cast<int>(lost + 1) * 500) > 240) continue;
        ++judged;
        for (const std::string& code : codes(lines[i])) EXPECT_EQ(code, "lost") << lines[i].dump();
    }
    if (judged < delivered.size() / 2) GTEST_SKIP() << "the machine held the relay up too often to judge";
    const json summary = lines.back()["summary"];
    if (judged == delivered.size()) {
        // The last gap, if any, is still open at the end: counted in the summary only.
        std::set<std::size_t> expected;
        for (const auto& [before, count] : gapBefore) {
            if (before < delivered.size()) expected.insert(before);
        }
        EXPECT_EQ(reported, expected);
        std::set<std::size_t> allLengths;
        for (const auto& [before, count] : gapBefore) allLengths.insert(count);
        EXPECT_EQ(allLengths, (std::set<std::size_t>{1, 2, 3}));
        EXPECT_EQ(summary["by_code"]["lost"], gapBefore.size());
        EXPECT_EQ(summary["problems"], gapBefore.size());
    } else {
        EXPECT_FALSE(lengths.empty());
        EXPECT_GE(summary["by_code"]["lost"].get<std::size_t>(), reported.size());
    }
}

// The relay's counts, from its closing summary.
std::map<std::string, unsigned long> relay_counts(ToolProcess& relay) {
    relay.send_signal(SIGINT);
    const auto out = relay.out().rest(10s);
    std::map<std::string, unsigned long> counts;
    if (!out) return counts;
    const auto lines = lines_of(*out);
    if (lines.empty()) return counts;
    const std::string& line = lines.back();
    static const std::regex kCount(R"(([a-z ]+) ([0-9]+))");
    for (std::sregex_iterator match(line.begin() + static_cast<std::ptrdiff_t>(line.find(':') + 1), line.end(), kCount);
         match != std::sregex_iterator(); ++match) {
        std::string name = (*match)[1];
        name.erase(0, name.find_first_not_of(' '));
        counts[name] = std::stoul((*match)[2]);
    }
    return counts;
}

// What the relay does on purpose, judged by the watcher as what it is: a copy as `duplicate`, a
// datagram held back as `reordered`, a corrupted one as broken, each as many times as the relay
// says, and the datagrams around them as the feed sent them (no `transition`, `late`, `early`
// or `lost`).
TEST(Watcher, CountsWhatARelayDuplicatesReordersAndCorruptsAsTheRelayDoes) {
    struct Run {
        const char* option;
        std::uint64_t seed;
        const char* counted;  // the relay's count of it
        std::uint16_t watchPort = free_port();
        std::uint16_t relayPort = free_port();
        std::unique_ptr<ToolProcess> watch{};
        std::unique_ptr<ToolProcess> relay{};
        std::unique_ptr<SteadySender> sender{};
    };
    Run runs[] = {{"--duplicate", 3, "duplicated"}, {"--reorder", 5, "reordered"}, {"--corrupt", 7, "corrupted"}};
    constexpr std::size_t kDatagrams = 40;
    const auto sent = running_match(running_from(300), kDatagrams);
    // Side by side, so that the three take the time of one.
    for (Run& run : runs) {
        run.watch = std::make_unique<ToolProcess>(
            kWatch, std::vector<std::string>{"--json", "--interval", "200", "--tolerance", "90", loopback(run.watchPort)});
        ASSERT_TRUE(wait_until_bound(*run.watch, run.watchPort));
        run.relay = std::make_unique<ToolProcess>(
            kRelay, std::vector<std::string>{"--seed", std::to_string(run.seed), run.option, "0.3", "--quiet",
                                             loopback(run.relayPort), loopback(run.watchPort)});
        ASSERT_TRUE(wait_until_bound(*run.relay, run.relayPort));
    }
    for (Run& run : runs) run.sender = std::make_unique<SteadySender>(run.relayPort, sent, 200ms);
    bool late = false;
    for (Run& run : runs) late = late || run.sender->lateness() > kLateSender;
    std::this_thread::sleep_for(300ms);  // a datagram still held back stays the relay's

    for (Run& run : runs) {
        SCOPED_TRACE(run.option);
        auto counts = relay_counts(*run.relay);
        ASSERT_EQ(counts["received"], kDatagrams);
        EXPECT_GT(counts[run.counted], 0u);
        run.watch->send_signal(SIGINT);
        const auto out = run.watch->out().rest(10s);
        ASSERT_TRUE(out);
        // Without the texts: a corrupted one may hold escapes of bytes that are no UTF-8.
        std::vector<json> lines;
        for (std::string line : lines_of(*out)) {
            if (line.empty()) continue;
            if (const auto text = line.rfind(R"(,"text":)"); text != std::string::npos) line = line.substr(0, text) + "}";
            lines.push_back(json::parse(line));
        }
        ASSERT_FALSE(lines.empty());
        const json byCode = lines.back()["summary"]["by_code"];
        if (late) continue;  // a burst from a held-up sender is no fault of the relay's
        for (const char* code : {"transition", "late", "early", "lost", "drift"}) EXPECT_EQ(byCode[code], 0) << code;
        if (std::string(run.option) == "--corrupt") {
            std::size_t broken = 0;
            for (const json& line : lines) broken += line.contains("problems") && !line["problems"].empty() ? 1 : 0;
            EXPECT_EQ(broken, counts["corrupted"]) << *out;
            EXPECT_EQ(byCode["duplicate"], 0);
            EXPECT_EQ(byCode["reordered"], 0);
        } else {
            EXPECT_EQ(byCode["duplicate"], counts["duplicated"]) << *out;
            EXPECT_EQ(byCode["reordered"], counts["reordered"]) << *out;
            EXPECT_EQ(lines.back()["summary"]["problems"], counts["duplicated"] + counts["reordered"]);
        }
    }
}

// Each pass of a looped play starts again from the same datagram: with --loop that is no fault.
TEST(Watcher, JudgesALoopedPlayCleanWithLoop) {
    for (const bool loop : {true, false}) {
        SCOPED_TRACE(loop ? "--loop" : "without --loop");
        const std::uint16_t port = free_port();
        std::vector<std::string> args{"--json", "--interval", "20", "--count", "30", loopback(port)};
        if (loop) args.insert(args.begin(), "--loop");
        ToolProcess watch(kWatch, args);
        ASSERT_TRUE(wait_until_bound(watch, port));
        ToolProcess play(kPlay, {"--loop", "--quiet", "--speed", "50", TALLYVANE_EXAMPLES "/roll-over.play", loopback(port)});
        const auto out = watch.out().rest(20s);
        play.send_signal(SIGINT);
        ASSERT_TRUE(out);
        const auto lines = json_lines(*out);
        ASSERT_EQ(lines.size(), 31u) << *out;
        const json summary = lines.back()["summary"];
        for (const char* timing : {"late", "early", "lost", "drift"}) {
            if (summary["by_code"][timing] != 0) GTEST_SKIP() << "the machine held the player up; nothing to judge";
        }
        if (loop) {
            EXPECT_EQ(exit_code(watch), 0);
            EXPECT_EQ(summary["problems"], 0) << *out;
        } else {
            EXPECT_EQ(exit_code(watch), 1);
            EXPECT_GE(summary["by_code"]["transition"].get<int>(), 2) << *out;  // a restart in each of 30 datagrams
            EXPECT_EQ(summary["by_code"]["transition"], summary["problems"]) << *out;
        }
    }
}

// Datagrams the watcher's own socket had no room for are the watcher's, never the feed's.
TEST(Watcher, CountsWhatItsOwnSocketDropsAsItsOwn) {
    const std::uint16_t port = free_port();
    ToolProcess watch(kWatch, {"--json", "--interval", "1", "--tolerance", "0", loopback(port)});
    ASSERT_TRUE(wait_until_bound(watch, port));
    watch.send_signal(SIGSTOP);
    // More than any receive buffer the system grants holds while the watcher is stopped.
    constexpr std::size_t kSent = 30000;
    const auto feed = running_match(running_from(1200), kSent);
    for (std::size_t i = 0; i + 1 < kSent; ++i) send_datagram(port, feed[i]);
    // Its output read meanwhile, so that it reads what its socket holds.
    std::string out;
    const auto read_for = [&](Clock::duration span) {
        for (const auto until = Clock::now() + span; Clock::now() < until; std::this_thread::sleep_for(20ms))
            out += watch.out().available();
    };
    // Until the watcher has read all its socket held: a second with nothing new, however busy
    // the machine.
    const auto read_all = [&] {
        for (const auto until = Clock::now() + 30s; Clock::now() < until;) {
            const std::size_t before = out.size();
            read_for(1s);
            if (out.size() == before) return;
        }
    };
    watch.send_signal(SIGCONT);
    read_all();
    // The socket tells its drops with the next datagram it takes in.
    send_datagram(port, feed.back());
    read_all();
    watch.send_signal(SIGINT);
    const auto rest = watch.out().rest(20s);
    ASSERT_TRUE(rest);
    const auto lines = json_lines(out + *rest);
    ASSERT_FALSE(lines.empty());
    const json summary = lines.back()["summary"];
    const auto dropped = summary["dropped"].get<std::size_t>();
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(summary["datagrams"].get<std::size_t>() + dropped, kSent);
    EXPECT_EQ(summary["by_code"]["lost"], 0) << lines.back().dump();
    EXPECT_EQ(summary["by_code"]["transition"], 0) << lines.back().dump();
}

// A feed 1 % slow at 100 ms (the clock counting down by one in each datagram) drifts a
// tenth of a second in ten; an exact one, and one with a datagram 80 ms late, do not.
TEST(Watcher, FindsTheDriftOfASlowFeedOnly) {
    constexpr std::size_t kDatagrams = 140;
    auto delayed = every(100ms, kDatagrams);
    delayed[70] += 80ms;
    const std::map<std::string, std::vector<Clock::duration>> feeds = {
        {"slow", every(101ms, kDatagrams)}, {"exact", every(100ms, kDatagrams)}, {"delayed", delayed}};
    // The three at once, each to a watcher of its own.
    std::map<std::string, std::unique_ptr<ToolProcess>> watchers;
    std::map<std::string, std::uint16_t> ports;
    for (const auto& [name, dues] : feeds) {
        ports[name] = free_port();
        watchers[name] = std::make_unique<ToolProcess>(
            kWatch, std::vector<std::string>{"--json", "--interval", "100", "--count", std::to_string(kDatagrams),
                                             loopback(ports[name])});
        ASSERT_TRUE(wait_until_bound(*watchers[name], ports[name]));
    }
    std::map<std::string, std::unique_ptr<SteadySender>> senders;
    for (const auto& [name, dues] : feeds)
        senders[name] = std::make_unique<SteadySender>(ports[name], running_match(running_from(1200), kDatagrams), dues);

    std::map<std::string, std::vector<json>> lines;
    for (const auto& [name, dues] : feeds) {
        const auto out = watchers[name]->out().rest(30s);
        ASSERT_TRUE(out) << name;
        // A sender held up past the interval's tolerance (50 ms) sends a late datagram itself.
        if (senders[name]->lateness() > 40ms) GTEST_SKIP() << "the machine held the sender up; nothing to judge";
        lines[name] = json_lines(*out);
        ASSERT_EQ(lines[name].size(), kDatagrams + 1) << name << *out;
    }
    std::vector<json> drifted;
    for (std::size_t i = 0; i < kDatagrams; ++i) {
        if (std::ranges::count(codes(lines["slow"][i]), "drift") > 0) drifted.push_back(lines["slow"][i]);
    }
    ASSERT_EQ(drifted.size(), 1u);
    EXPECT_LE(drifted[0]["t_ms"].get<int>() - lines["slow"][0]["t_ms"].get<int>(), 15000) << drifted[0].dump();
    const json slow = lines["slow"].back()["summary"];
    EXPECT_EQ(slow["by_code"]["late"], 0) << slow.dump();
    EXPECT_NEAR(slow["drift_ppm"].get<int>(), -10000, 1500) << slow.dump();
    for (const char* name : {"exact", "delayed"}) {
        const json summary = lines[name].back()["summary"];
        EXPECT_EQ(summary["by_code"]["drift"], 0) << name << summary.dump();
        EXPECT_NEAR(summary["drift_ppm"].get<int>(), 0, 1500) << name << summary.dump();
    }
}

// Every piece of text between line ends and escape sequences, as a terminal draws it.
std::vector<std::string> drawn_pieces(const std::string& out) {
    static const std::regex kEscape(R"(\x1b\[[0-9;]*[A-Za-z])");
    std::vector<std::string> pieces;
    for (const std::string& line : lines_of(out)) {
        std::sregex_token_iterator piece(line.begin(), line.end(), kEscape, -1);
        for (; piece != std::sregex_token_iterator(); ++piece) pieces.push_back(*piece);
    }
    return pieces;
}

// Reads lines until one holds the text; false when none comes within a few seconds.
bool read_until(ToolProcess& program, const std::string& text) {
    for (;;) {
        const auto line = program.out().next_line(5s);
        if (!line) return false;
        if (line->find(text) != std::string::npos) return true;
    }
}

TEST(Watcher, FitsItsBoardToTheTerminalAndFollowsAResize) {
    const std::uint16_t port = free_port();
    ToolProcess watch(kWatch, {"--count", "3", loopback(port)}, Console::Terminal);
    watch.resize(120, 40);
    ASSERT_TRUE(wait_until_bound(watch, port));
    ASSERT_TRUE(read_until(watch, "waiting for the first datagram on " + loopback(port)));
    send_datagram(port, kStartUp);
    ASSERT_TRUE(read_until(watch, "datagram 1,"));
    watch.out().available();

    // Narrower: the watcher draws again at once, and every line from then on fits.
    watch.resize(80, 24);
    const auto redrawn = watch.out().next_line(5s);
    ASSERT_TRUE(redrawn);
    // Problems whose lines are longer than 80 columns.
    const std::string longName = R"({"a)" + std::string(60, 'b') + R"(":1,)";
    send_datagram(port, longName + kStartUp.substr(1));
    send_datagram(port, R"({"a)" + std::string(60, 'c') + R"(":1,)" + kStartUp.substr(1));
    const auto out = watch.out().rest(10s);
    ASSERT_TRUE(out);
    EXPECT_EQ(exit_code(watch), 1);
    // After the resize, drawn from the screen's top: the lines a terminal reflowed are cleared too.
    EXPECT_NE((*redrawn + *out).find("\x1b[H\x1b[J"), std::string::npos) << *redrawn;
    // The board, redrawn; then the summary, written once below it, whole, in lines that fit.
    const auto end = out->rfind("\n3 datagrams, 4 problems");
    ASSERT_NE(end, std::string::npos) << *out;
    std::size_t widest = 0;
    for (const std::string& piece : drawn_pieces(out->substr(0, end))) widest = std::max(widest, piece.size());
    EXPECT_EQ(widest, 80u) << *out;  // cut to the width, not below it
    const auto summary = lines_of(out->substr(end + 1));
    EXPECT_GE(summary.size(), 2u) << *out;  // longer than 80 columns: wrapped
    std::string joined;
    for (const std::string& line : summary) {
        EXPECT_LE(line.size(), 80u) << line;
        joined += (joined.empty() ? "" : " ") + line;
    }
    EXPECT_NE(joined.find("(format 2, early 2); interval median "), std::string::npos) << joined;
}

TEST(WithTheTool, WatcherFindsNothingWrongInARunningMatch) {
    const std::uint16_t port = free_port();
    // A generous tolerance: this checks what the tool sends, not how busy the machine is.
    ToolProcess watch(kWatch, {"--json", "--count", "4", "--tolerance", "300", loopback(port)});
    ASSERT_TRUE(wait_until_bound(watch, port));
    ToolProcess tool({loopback(port)});
    ASSERT_TRUE(wait_until_serving(tool, 10s));
    for (const char* path : {"/start", "/penalty_away/1", "/increment_home", "/decrement_period", "/decrement_period"})
        ASSERT_TRUE(exchange(request("POST", path))) << path;

    const auto out = watch.out().rest(20s);
    ASSERT_TRUE(out);
    EXPECT_EQ(exit_code(watch), 0) << *out;
    const auto lines = lines_of(*out);
    ASSERT_EQ(lines.size(), 5u) << *out;
    for (std::size_t i = 0; i < 4; ++i) {
        const json line = json::parse(lines[i]);
        EXPECT_EQ(line["seq"], i + 1);
        EXPECT_TRUE(line["problems"].empty()) << lines[i];
        EXPECT_EQ(line["bytes"], line["state"].dump().size());
    }
    const json last = json::parse(lines[3])["state"];
    EXPECT_EQ(last["mainClockIsRunning"], true);
    EXPECT_EQ(last["period"], -1);
    const json summary = json::parse(lines[4])["summary"];
    EXPECT_EQ(summary["datagrams"], 4);
    EXPECT_EQ(summary["problems"], 0);
}

TEST(Watcher, GivesEachCraftedDatagramItsCodes) {
    const std::uint16_t port = free_port();
    // A tolerance of a whole second: the datagrams come back to back, and timing is not the point.
    ToolProcess watch(kWatch, {"--count", "4", "--tolerance", "1000", loopback(port)});
    ASSERT_TRUE(wait_until_bound(watch, port));
    const std::string spaced = R"({"mainClock": 1200)" + kStartUp.substr(17);
    const std::string noClock = R"({"mainClock":0)" + kStartUp.substr(17);
    for (const std::string& datagram : {kStartUp, spaced, noClock, std::string("nope")}) send_datagram(port, datagram);

    const auto out = watch.out().rest(10s);
    ASSERT_TRUE(out);
    EXPECT_EQ(exit_code(watch), 1);
    const auto lines = lines_of(*out);
    ASSERT_EQ(lines.size(), 5u) << *out;
    using Codes = std::vector<std::string>;
    EXPECT_EQ(codes(json::parse(lines[0])), Codes{});
    EXPECT_EQ(codes(json::parse(lines[1])), Codes{"format"});
    EXPECT_EQ(codes(json::parse(lines[2])), (Codes{"range", "transition"}));
    EXPECT_EQ(codes(json::parse(lines[3])), Codes{"not-json"});
    EXPECT_TRUE(json::parse(lines[3])["state"].is_null());
    EXPECT_EQ(json::parse(lines[4])["summary"]["problems"], 4);
}

TEST(Watcher, DrawsAScoreboardOnATerminal) {
    const std::uint16_t port = free_port();
    ToolProcess watch(kWatch, {"--count", "1", loopback(port)}, Console::Terminal);
    ASSERT_TRUE(wait_until_bound(watch, port));
    send_datagram(port, kStartUp);
    const auto out = watch.out().rest(10s);
    ASSERT_TRUE(out);
    EXPECT_EQ(exit_code(watch), 0);
    EXPECT_NE(out->find("\x1b[J"), std::string::npos);
    EXPECT_NE(out->find("HOME 2 : 0 AWAY    20:00  stopped    period 1"), std::string::npos) << *out;
    EXPECT_NE(out->find("1 datagram, 0 problems"), std::string::npos) << *out;
}

TEST(Companions, ABadCommandLineGetsOneLineAndStatus2) {
    const Display taken;
    struct Case {
        const Program* program;
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {&kWatch, {"--count", "0"}, "--count"},
        {&kWatch, {"--count", "1e3"}, "--count: 1e3 is not a whole number from 1 to 1000000000"},
        {&kWatch, {"--seconds", "nan"}, "--seconds: nan is not a number of seconds from 0.001 to 10000000"},
        {&kWatch, {"--tolerance", "soon"}, "--tolerance"},
        {&kWatch, {"--drift-tolerance", "-1"}, "--drift-tolerance"},
        {&kWatch, {"--interval", "0"}, "--interval"},
        {&kWatch, {"--bogus"}, "--bogus"},
        {&kWatch, {"1:2:x"}, "invalid port value"},
        {&kWatch, {taken.address()}, "cannot receive on"},
        {&kRelay, {"5000"}, "DEST"},
        {&kRelay, {"--loss", "1.5", "5000", "127.0.0.1:9"}, "--loss"},
        {&kRelay, {"--corrupt", "-0.1", "5000", "127.0.0.1:9"}, "--corrupt"},
        {&kRelay, {"--delay", "-1", "5000", "127.0.0.1:9"}, "--delay"},
        {&kRelay, {"99999", "127.0.0.1:9"}, "invalid port value"},
        {&kRelay, {"5000", "display"}, "DEST: display: invalid port value"},
        {&kRelay, {"5000", "[::1]:9"}, "DEST: [::1]:9: Address family not supported by protocol"},
        {&kRelay, {"--seed", "-1", "5000", "9"}, "--seed: -1 is not from 0 to 18446744073709551615"},
        // Its own listening address, an easy slip, would forward one datagram to itself for ever.
        {&kRelay, {"5000", "127.0.0.1:5000"}, "destination 127.0.0.1:5000 is where the relay receives"},
        {&kRelay, {"0.0.0.0:5000", "5000"}, "destination 127.0.0.1:5000 is where the relay receives"},
        {&kRelay, {"5000", "127.0.0.1:9", "127.0.0.1:70000"}, "invalid port value"},
    };
    for (const Case& c : cases) {
        ToolProcess program(*c.program, c.args);
        const auto err = program.err().rest(10s);
        const auto out = program.out().rest(10s);
        ASSERT_TRUE(err && out);
        EXPECT_EQ(exit_code(program), 2) << *err;
        const auto lines = lines_of(*err);
        ASSERT_EQ(lines.size(), 1u) << *err;
        EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
        EXPECT_EQ(*out, "");
    }
}

TEST(Relay, ForwardsAsItsSeedDecides) {
    const relay::Impairments impairments{0.3, 0.3, 0.2, 0.3};
    Display first;
    Display second;
    const std::uint16_t port = free_port();
    ToolProcess relay(kRelay, {"--seed", "7", "--loss", "0.3", "--duplicate", "0.3", "--reorder", "0.2", "--corrupt",
                               "0.3", loopback(port), first.address(), second.address()});
    ASSERT_TRUE(wait_until_bound(relay, port));

    constexpr int kDatagrams = 30;
    constexpr auto kGap = 5ms;
    for (int i = 1; i <= kDatagrams; ++i) {
        send_datagram(port, "datagram " + std::to_string(i));
        std::this_thread::sleep_for(kGap);  // keeps the order of arrival; the relay's schedule is in-process tested
    }

    // The same decisions in-process, on a clock of our own.
    std::size_t impairmentLines = 0;
    std::vector<std::string> summaries;
    for (Display* display : {&first, &second}) {
        const std::size_t index = display == &first ? 0 : 1;
        relay::Channel channel(impairments, relay::seeded_draws(7, index));
        std::vector<std::string> expected;
        const auto take_due = [&](relay::Clock::time_point at) {
            for (const auto& out : channel.take_due(at)) {
                expected.push_back(out.bytes);
                impairmentLines += !out.note.empty();
            }
        };
        relay::Clock::time_point now{};
        for (int i = 1; i <= kDatagrams; ++i, now += kGap) {
            impairmentLines += channel.receive(now, i, "datagram " + std::to_string(i)).size();
            take_due(now);
        }
        take_due(now + 2s);  // the last ones held back go alone
        const relay::Counts& c = channel.counts();
        summaries.push_back(display->address() + ": received 30, sent " + std::to_string(expected.size()) +
                            ", dropped " + std::to_string(c.dropped) + ", duplicated " + std::to_string(c.duplicated) +
                            ", reordered " + std::to_string(c.reordered) + ", held alone " +
                            std::to_string(c.heldAlone) + ", corrupted " + std::to_string(c.corrupted) + ", failed 0, pending 0");

        std::vector<std::string> received;
        while (received.size() < expected.size()) {
            const auto datagram = display->receive(5s);
            if (!datagram) break;
            received.push_back(*datagram);
        }
        EXPECT_EQ(received, expected) << "destination " << index;
        EXPECT_EQ(display->receive(200ms), std::nullopt);
    }

    relay.send_signal(SIGTERM);
    EXPECT_EQ(exit_code(relay), 0);
    const auto out = relay.out().rest(5s);
    ASSERT_TRUE(out);
    const auto lines = lines_of(*out);
    ASSERT_EQ(lines.size(), impairmentLines + 2) << *out;
    EXPECT_EQ(lines[lines.size() - 2], summaries[0]);
    EXPECT_EQ(lines.back(), summaries[1]);
}

// Each copy leaves its delay after its original came, both times as the kernel has them, even
// when the relay is held up while it comes; a datagram held back that no later one takes along
// goes alone its wait after that. The bound is loose for a busy machine: a schedule counted
// from when the relay read the datagram is 150 ms late here.
TEST(Relay, SendsEachCopyOnItsScheduleFromWhenItsOriginalCame) {
    struct Case {
        std::vector<std::string> impairments;
        std::vector<std::chrono::milliseconds> copiesAfter;
    };
    const Case cases[] = {
        {{"--duplicate", "1", "--delay", "300"}, {300ms, 300ms}},
        {{"--reorder", "1", "--delay", "100"}, {100ms + relay::kReorderWait}},
    };
    for (const Case& c : cases) {
        Display display;
        const std::uint16_t port = free_port();
        std::vector<std::string> args = {"--seed", "1", "--quiet"};
        args.insert(args.end(), c.impairments.begin(), c.impairments.end());
        args.insert(args.end(), {loopback(port), display.address()});
        ToolProcess relay(kRelay, args);
        ASSERT_TRUE(wait_until_bound(relay, port));

        relay.send_signal(SIGSTOP);
        send_datagram(port, "held up");
        const auto came = Clock::now();
        std::this_thread::sleep_for(150ms);
        relay.send_signal(SIGCONT);
        for (const auto after : c.copiesAfter) {
            const auto copy = display.receive_stamped(5s);
            ASSERT_TRUE(copy) << c.impairments[0];
            EXPECT_EQ(copy->text, "held up");
            const auto error = copy->arrival - came - after;
            // The relay that timed from its read was 150 ms late here; a machine busy building
            // beside the test may wake it a few tens of milliseconds late.
            EXPECT_LT(error < error.zero() ? -error : error, 60ms)
                << c.impairments[0] << ": " << std::chrono::duration<double, std::milli>(error).count() << " ms off";
        }
        relay.send_signal(SIGTERM);
        EXPECT_EQ(exit_code(relay), 0);
    }
}

TEST(Relay, DrawsAndPrintsASeedWhenNoneIsGiven) {
    const std::uint16_t port = free_port();
    ToolProcess relay(kRelay, {"--quiet", loopback(port), "127.0.0.1:9"});
    const auto seedLine = relay.err().next_line(10s);
    ASSERT_TRUE(seedLine);
    EXPECT_TRUE(seedLine->starts_with("seed ")) << *seedLine;
    ASSERT_TRUE(wait_until_bound(relay, port));
    relay.send_signal(SIGINT);
    EXPECT_EQ(exit_code(relay), 0);
    EXPECT_EQ(relay.out().rest(5s),
              "127.0.0.1:9: received 0, sent 0, dropped 0, duplicated 0, reordered 0, held alone 0, corrupted 0, "
              "failed 0, pending 0\n");
}

// Stopped while a delay holds datagrams, the relay counts them as pending: its summary adds up.
TEST(Relay, CountsWhatItStillHoldsWhenStopped) {
    Display display;
    const std::uint16_t port = free_port();
    ToolProcess relay(kRelay, {"--seed", "7", "--duplicate", "0.5", "--delay", "5000", loopback(port), display.address()});
    ASSERT_TRUE(wait_until_bound(relay, port));

    // Five that go out after their delay, then five more that the stop catches on their way.
    std::size_t arrived = 0;
    for (int i = 1; i <= 5; ++i) send_datagram(port, std::to_string(i));
    for (auto datagram = display.receive(10s); datagram; datagram = display.receive(500ms)) ++arrived;
    ASSERT_GE(arrived, 5u);
    for (int i = 6; i <= 10; ++i) send_datagram(port, std::to_string(i));
    // Each datagram gets its "delayed" line once the relay has taken it in.
    for (auto line = relay.out().next_line(5s);; line = relay.out().next_line(5s)) {
        ASSERT_TRUE(line) << "no line for datagram 10";
        if (line->starts_with("datagram 10 ") && line->ends_with("delayed 5000 ms")) break;
    }
    relay.send_signal(SIGINT);
    EXPECT_EQ(exit_code(relay), 0);
    const auto out = relay.out().rest(5s);
    ASSERT_TRUE(out);
    const auto lines = lines_of(*out);
    ASSERT_FALSE(lines.empty());

    unsigned long received = 0, sent = 0, dropped = 0, duplicated = 0, failed = 0, pending = 0;
    const std::string format = display.address() +
                               ": received %lu, sent %lu, dropped %lu, duplicated %lu, reordered %*u, held alone %*u, "
                               "corrupted %*u, failed %lu, pending %lu";
    ASSERT_EQ(std::sscanf(lines.back().c_str(), format.c_str(), &received, &sent, &dropped, &duplicated, &failed, &pending), 6)
        << lines.back();
    EXPECT_EQ(received, 10u);
    EXPECT_EQ(sent, arrived);
    EXPECT_GE(pending, 5u);
    EXPECT_EQ(received + duplicated, sent + dropped + failed + pending) << lines.back();
    EXPECT_EQ(display.receive(200ms), std::nullopt);  // what was pending never went out
}

// With its standard output a pipe nobody reads for 8 s, the relay forwards each datagram on its
// schedule: its lines wait, a thousand at most, one line counts the ones dropped, and the
// summary comes whole at the end.
TEST(Relay, APipeNobodyReadsHoldsUpNoDatagram) {
    constexpr std::size_t kCount = 1600;  // one line each, more than the console keeps
    constexpr auto kGap = 5ms;
    const std::uint16_t port = free_port();
    Display display;
    ToolProcess relay(kRelay, {"--seed", "1", "--delay", "10", loopback(port), display.address()}, Console::FullPipe);
    ASSERT_TRUE(wait_until_bound(relay, port));
    std::vector<std::string> datagrams;
    for (std::size_t i = 1; i <= kCount; ++i) datagrams.push_back("datagram " + std::to_string(i));
    SteadySender sender(port, datagrams, kGap);
    std::vector<Clock::time_point> arrivals;
    while (const auto arrival = display.receive_stamped(2s)) arrivals.push_back(arrival->arrival);
    if (sender.lateness() > kLateSender) GTEST_SKIP() << "the sender itself was held up";
    ASSERT_EQ(arrivals.size(), kCount);
    // A console that held the relay up would show as a gap of seconds; a machine busy with other
    // work may delay one datagram by a tenth of a second, which is not what this judges.
    for (std::size_t i = 1; i < arrivals.size(); ++i) EXPECT_LE(arrivals[i] - arrivals[i - 1], kGap + 500ms) << i;

    relay.send_signal(SIGINT);
    const auto out = relay.out().rest(10s);
    ASSERT_TRUE(out);
    EXPECT_EQ(exit_code(relay), 0);
    std::size_t told = 0;
    std::size_t dropped = 0;
    std::string summary;
    const std::regex blocked("Console output was blocked: ([0-9]+) lines dropped");
    for (const std::string& line : lines_of(*out)) {
        std::smatch count;
        if (line.starts_with("datagram ")) {
            EXPECT_TRUE(line.ends_with(": delayed 10 ms")) << line;
            ++told;
        } else if (std::regex_match(line, count, blocked)) {
            dropped += std::stoul(count[1]);
        } else if (!line.empty()) {
            summary = line;
        }
    }
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(told + dropped, kCount);
    EXPECT_EQ(summary, display.address() + ": received 1600, sent 1600, dropped 0, duplicated 0, reordered 0, held "
                                           "alone 0, corrupted 0, failed 0, pending 0");
}

}  // namespace
}  // namespace tallyvane::blackbox
