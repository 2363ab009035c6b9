// tallyvane-play as a user runs it: transcripts, real sockets into a display and into the
// watcher, recordings byte for byte, stopping, and what it says about bad input.
#include "companion_process.hpp"
#include "loopback.hpp"
#include "tool_process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace tallyvane::blackbox {
namespace {

using namespace std::chrono_literals;

// Standard error's lines less those of a player the machine held up past a cycle, which a busy
// machine may cause at any speed.
std::vector<std::string> without_hold_ups(std::vector<std::string> lines) {
    std::erase_if(lines, [](const std::string& line) { return line.find(": held up for ") != std::string::npos; });
    return lines;
}
namespace fs = std::filesystem;
using nlohmann::json;

const Program kPlay{TALLYVANE_PLAY};
const Program kWatch{TALLYVANE_WATCH};
const fs::path kExamples{TALLYVANE_EXAMPLES_DIR};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A folder of its own for each test's files, removed after it.
class PlayFiles : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = fs::temp_directory_path() /
                  ("tallyvane-play-" + std::to_string(::getpid()) + "-" + test->name());
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string file(const std::string& name, std::string_view text) const {
        const fs::path path = folder_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    fs::path folder_;
};

struct Run {
    std::optional<int> status;
    std::string out;
    std::string err;
};

Run run(const std::vector<std::string>& args) {
    ToolProcess play(kPlay, args);
    Run result;
    result.out = play.out().rest(20s).value_or("(no end of output)");
    result.err = play.err().rest(20s).value_or("(no end of output)");
    result.status = exit_code(play);
    return result;
}

TEST_F(PlayFiles, PrintWritesTheKeptTranscriptTheSameEveryTime) {
    const auto penalties = run({"--print", (kExamples / "penalties.play").string()});
    EXPECT_EQ(penalties.status, 0);
    EXPECT_EQ(penalties.out, read_file(fs::path(TALLYVANE_PLAY_GOLDEN_DIR) / "penalties.sent"));
    EXPECT_EQ(penalties.err, "");

    const std::string goals = (kExamples / "random-goals.play").string();
    const auto drawn = run({"--print", goals});
    ASSERT_EQ(drawn.status, 0);
    ASSERT_TRUE(drawn.err.starts_with("seed ")) << drawn.err;
    const std::string seed = drawn.err.substr(5, drawn.err.size() - 6);
    const auto again = run({"--print", "--seed", seed, goals});
    EXPECT_EQ(again.out, drawn.out);
    EXPECT_EQ(again.err, "");
}

// Every example, played at --speed 50 through real sockets, arrives whole and in order: each
// datagram the watcher reads as a state is the one in the transcript, every other one has its length.
TEST(Play, EachExampleArrivesCompleteAndInOrderAtTheWatcher) {
    std::size_t examples = 0;
    std::size_t judged = 0;
    for (const auto& entry : fs::directory_iterator(kExamples)) {
        if (entry.path().extension() != ".play") continue;
        ++examples;
        const std::string scenario = entry.path().string();
        const auto transcript = lines_of(run({"--print", "--seed", "1", scenario}).out);
        ASSERT_FALSE(transcript.empty()) << scenario;
        const std::uint16_t port = free_port();
        // The cycle is 20 ms at this speed; the check is on content and order.
        ToolProcess watch(kWatch, {"--json", "--count", std::to_string(transcript.size()), "--interval", "20",
                                   loopback(port)});
        ASSERT_TRUE(wait_until_bound(watch, port));
        const auto played = run({"--speed", "50", "--quiet", "--seed", "1", scenario, std::to_string(port)});
        EXPECT_EQ(played.status, 0) << scenario;
        EXPECT_EQ(played.out, "");
        // A cycle is 20 ms: a player the machine held up for 10 ms rightly sends less.
        if (played.err.find(": held up for ") != std::string::npos) continue;
        ++judged;

        const auto out = watch.out().rest(20s);
        ASSERT_TRUE(out) << scenario;
        const auto lines = lines_of(*out);
        ASSERT_EQ(lines.size(), transcript.size() + 1) << scenario << "\n" << *out;
        for (std::size_t i = 0; i < transcript.size(); ++i) {
            const json line = json::parse(lines[i]);
            EXPECT_EQ(line["seq"], i + 1);
            EXPECT_EQ(line["bytes"], transcript[i].size() - 6) << scenario << " " << i;
            if (!line["state"].is_null()) {
                EXPECT_EQ("Sent: " + line["state"].dump(), transcript[i]);
            }
        }
        exit_code(watch);
    }
    EXPECT_GE(examples, 7u);
    if (judged == 0) GTEST_SKIP() << "the machine held the player up in every example; nothing to judge";
}

// Any bytes, as a watcher's recording keeps them, go to every destination as they came.
TEST_F(PlayFiles, ARecordingGoesOutByteForByteToEveryDestination) {
    const std::vector<std::string> texts = {
        R"({"mainClock":1200,"mainClockIsRunning":false})", "\xff\xfe not UTF-8 \x80",
        std::string("zero\0byte", 9), "", "line\nfeed", "\xc3\xa9t\xc3\xa9"};
    const std::string recording =
        R"({"seq":1,"t_ms":100,"interval_ms":null,"bytes":45,"text":"{\"mainClock\":1200,\"mainClockIsRunning\":false}","state":null,"problems":[]})" "\n"
        R"({"seq":2,"t_ms":1100,"interval_ms":1000,"bytes":14,"text":"\udcff\udcfe not UTF-8 \udc80","state":null,"problems":[]})" "\n"
        R"({"seq":3,"t_ms":2100,"interval_ms":1000,"bytes":9,"text":"zero\u0000byte","state":null,"problems":[]})" "\n"
        R"({"seq":4,"t_ms":3100,"interval_ms":1000,"bytes":0,"text":"","state":null,"problems":[]})" "\n"
        R"({"seq":5,"t_ms":3600,"interval_ms":500,"bytes":9,"text":"line\nfeed","state":null,"problems":[]})" "\n"
        "{\"seq\":6,\"t_ms\":4600,\"interval_ms\":1000,\"bytes\":5,\"text\":\"\xc3\xa9t\xc3\xa9\",\"state\":null,\"problems\":[]}\n"
        R"({"summary":{"datagrams":6,"problems":5}})" "\n";
    Display first;
    Display second;
    const auto played = run({"--speed", "20", file("feed.jsonl", recording), first.address(),
                             std::to_string(second.port())});
    EXPECT_EQ(played.status, 0) << played.err;
    std::string sent;
    for (const std::string& text : texts) {
        EXPECT_EQ(first.receive(2s), text);
        EXPECT_EQ(second.receive(2s), text);
        sent += "Sent: " + text + "\n";
    }
    EXPECT_EQ(played.out, sent);
    EXPECT_FALSE(first.receive(50ms));
}

// The "text" member as the watcher writes it, last on its line after the problems, left as
// written: a JSON library would refuse its escapes of bytes that are not UTF-8.
std::vector<std::string> recorded_texts(const std::string& watcherOutput) {
    std::vector<std::string> texts;
    for (const std::string& line : lines_of(watcherOutput)) {
        const auto at = line.rfind("],\"text\":");
        if (at != std::string::npos) texts.push_back(line.substr(at));
    }
    return texts;
}

// Recorded by the watcher, played back, recorded again: the same texts in the same order.
TEST_F(PlayFiles, AWatcherRecordingPlaysBackToTheSameTexts) {
    const std::string scenario = file("broken.play",
                                      "wait 1\nsend \xff\xfe\xc3\xa9 not UTF-8 \x80\nsend {\"mainClock\":\nsend\n"
                                      "send \ttab, \"quote\", back\\slash \x01\x1f\nset period=-3\nwait 1\n");
    bool heldUp = false;
    const auto record = [&](const std::string& file) {
        const std::uint16_t port = free_port();
        ToolProcess watch(kWatch, {"--json", "--count", "6", "--interval", "50", loopback(port)});
        EXPECT_TRUE(wait_until_bound(watch, port));
        const auto played = run({"--speed", "20", "--quiet", file, std::to_string(port)});
        heldUp = heldUp || played.err.find(": held up for ") != std::string::npos;
        if (!heldUp) {
            EXPECT_EQ(played.status, 0);
        }
        return watch.out().rest(heldUp ? 1s : 10s).value_or("");
    };
    const std::string first = record(scenario);
    if (heldUp) GTEST_SKIP() << "the machine held the player up; it rightly sent less";
    const auto texts = recorded_texts(first);
    const std::string again = record(file("first.jsonl", first));
    if (heldUp) GTEST_SKIP() << "the machine held the player up; it rightly sent less";
    ASSERT_EQ(texts.size(), 6u) << first;
    EXPECT_EQ(recorded_texts(again), texts) << again;
    EXPECT_NE(texts[1].find("\\udcff\\udcfe\xc3\xa9"), std::string::npos) << texts[1];
}

TEST_F(PlayFiles, TheToolsConsoleOutputPlaysItsSentLines) {
    Display display;
    const auto played = run({"--speed", "20", "--quiet",
                             file("tool.log", "Control page on 127.0.0.1:8080\nSent: {\"a\":1}\n"
                                              "Home team scored! New score: 3-0\nSent: {\"a\":2}\n"),
                             display.address()});
    if (played.err.find(": held up for ") != std::string::npos)
        GTEST_SKIP() << "the machine held the player up; it rightly sent less";
    EXPECT_EQ(played.status, 0);
    EXPECT_EQ(display.receive(2s), "{\"a\":1}");
    EXPECT_EQ(display.receive(2s), "{\"a\":2}");
}

// A Sent line says a datagram went out, as the tool's do: one that reached no destination has
// none, and a failing destination is named once. A run in which none reached any ends with
// status 1, so that a script trusting the status does not pass a display that got nothing.
TEST_F(PlayFiles, ADatagramThatReachesNoDestinationHasNoSentLine) {
    const std::string waits = file("waits.play", "wait 2\n");
    const std::string unreachable = "255.255.255.255:9";  // broadcast, which the player does not ask for
    const std::string says = "tallyvane-play: " + unreachable + ": ";

    const auto alone = run({"--speed", "20", waits, unreachable});
    EXPECT_EQ(alone.status, 1);
    EXPECT_EQ(alone.out, "");
    const auto aloneSaid = without_hold_ups(lines_of(alone.err));
    ASSERT_EQ(aloneSaid.size(), 2u) << alone.err;
    EXPECT_TRUE(aloneSaid[0].starts_with(says)) << aloneSaid[0];
    EXPECT_EQ(aloneSaid[1], "tallyvane-play: no datagram reached any destination");

    Display display;
    const auto beside = run({"--speed", "20", waits, unreachable, display.address()});
    const auto besideSaid = without_hold_ups(lines_of(beside.err));
    if (besideSaid.size() != lines_of(beside.err).size()) GTEST_SKIP() << "the machine held the player up";
    EXPECT_EQ(beside.status, 0);
    const auto first = display.receive(2s);
    const auto second = display.receive(2s);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(beside.out, "Sent: " + *first + "\nSent: " + *second + "\n");
    EXPECT_EQ(besideSaid, std::vector<std::string>{aloneSaid[0]});
}

// With its standard output a pipe nobody reads for 8 s (a paused terminal, a stalled pager),
// the player keeps its schedule: the lines wait, a thousand at most, and one line counts the
// ones dropped beyond them.
TEST_F(PlayFiles, APipeNobodyReadsHoldsUpNoSend) {
    constexpr auto kCycle = 5ms;  // --speed 200: 1600 cycles in 8 s, more lines than the console keeps
    Display display;
    ToolProcess play(kPlay, {"--speed", "200", file("long.play", "start\nwait 1600\n"), display.address()},
                     Console::FullPipe);
    std::vector<Clock::time_point> arrivals;
    while (const auto arrival = display.receive_stamped(2s)) arrivals.push_back(arrival->arrival);
    ASSERT_GT(arrivals.size(), 1000u);
    // A cycle the machine held up past half of its time is left out and said; none comes late.
    // A console that held the player up would show as a gap of seconds; a machine busy with other
    // work may delay one datagram by a tenth of a second, which is not what this judges.
    for (std::size_t i = 1; i < arrivals.size(); ++i) EXPECT_LE(arrivals[i] - arrivals[i - 1], kCycle + 500ms) << i;

    const auto out = play.out().rest(10s);
    ASSERT_TRUE(out);
    EXPECT_EQ(exit_code(play), 0);
    std::size_t sent = 0;
    std::size_t dropped = 0;
    const std::regex blocked("Console output was blocked: ([0-9]+) lines dropped");
    for (const std::string& line : lines_of(*out)) {
        std::smatch count;
        if (line.starts_with("Sent: ")) {
            ++sent;
        } else if (std::regex_match(line, count, blocked)) {
            dropped += std::stoul(count[1]);
        } else {
            EXPECT_EQ(line, "");  // the pipe's filler
        }
    }
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(sent + dropped, arrivals.size());
}

TEST(Play, CtrlCOrSigtermEndsALoopAtOnceWithStatus0) {
    for (const int signal : {SIGINT, SIGTERM}) {
        Display display;
        ToolProcess play(kPlay, {"--loop", (kExamples / "roll-over.play").string(), display.address()});
        ASSERT_TRUE(display.receive(5s));
        ASSERT_TRUE(play.out().next_line(5s));
        play.send_signal(signal);
        EXPECT_EQ(exit_code(play, 2s), 0) << signal;
    }
}

// Stopped past a few cycles, the player sends none of what it missed in a burst: it says how
// many it did not send, and the rest go out on their own schedule.
TEST_F(PlayFiles, HeldUpItSendsNoBurstAndCountsWhatItMissed) {
    constexpr std::size_t kCycles = 8;  // a second apart
    Display display;
    ToolProcess play(kPlay, {"--quiet", file("waits.play", "wait 8\n"), display.address()});
    std::vector<Clock::time_point> arrivals;
    for (int i = 0; i < 2; ++i) {
        const auto arrival = display.receive_stamped(5s);
        ASSERT_TRUE(arrival);
        arrivals.push_back(arrival->arrival);
    }
    // Held up from just after the second cycle to well inside the fifth.
    play.send_signal(SIGSTOP);
    std::this_thread::sleep_for(3200ms);
    play.send_signal(SIGCONT);
    while (const auto arrival = display.receive_stamped(3s)) arrivals.push_back(arrival->arrival);
    EXPECT_EQ(exit_code(play), 0);

    const auto err = play.err().rest(5s);
    ASSERT_TRUE(err);
    const std::regex said("tallyvane-play: held up for [0-9]+\\.[0-9] s: ([0-9]+) datagrams? not sent");
    std::size_t notSent = 0;
    for (const std::string& line : lines_of(*err)) {
        std::smatch count;
        ASSERT_TRUE(std::regex_match(line, count, said)) << line;
        notSent += std::stoul(count[1]);
    }
    EXPECT_GE(notSent, 1u) << *err;
    EXPECT_EQ(arrivals.size() + notSent, kCycles) << *err;
    // No two closer than half a cycle, give or take the way from the player's socket to ours.
    for (std::size_t i = 1; i < arrivals.size(); ++i) EXPECT_GE(arrivals[i] - arrivals[i - 1], 495ms) << i;
}

TEST_F(PlayFiles, BadInputGetsOneLineWithFileAndLineAndStatus2AndNothingSent) {
    Display display;
    const std::string rollOver = file("roll-over.play", "set period=2\nstart\n# the end of the period\nset mainclock=5\nwait 8\n");
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {{rollOver}, rollOver + R"(:4: unknown member "mainclock")"},
        {{file("waits.play", "wait 3\nwait three\n")}, folder_.string() + R"(/waits.play:2: wait wants a number of cycles from 1 to 1000000, not "three")"},
        {{file("r.jsonl", "{\"t_ms\":1,\"text\":\"a\"}\n{\"t_ms\":2}\n")},
         folder_.string() + "/r.jsonl:2: no \"text\" member: a recording of tallyvane-watch --json has one on every line"},
        {{(folder_ / "missing.play").string()},
         "tallyvane-play: " + (folder_ / "missing.play").string() + ": cannot read: No such file or directory"},
        {{folder_.string()}, "tallyvane-play: " + folder_.string() + ": cannot read: Is a directory"},
        {{"--speed", "0", rollOver}, "tallyvane-play: --speed: 0 is not from 0.01 to 1000 (see --help)"},
        {{"--speed", "1001", rollOver}, "tallyvane-play: --speed: 1001 is not from 0.01 to 1000 (see --help)"},
        {{"--print", "--loop", rollOver}, "tallyvane-play: --loop excludes --print (see --help)"},
        {{rollOver, "127.0.0.1:70000"}, "tallyvane-play: DEST: 127.0.0.1:70000: invalid port value (see --help)"},
        // As the tool's feed socket, the player's is IPv4: an IPv6 destination is refused, not left silent.
        {{rollOver, "[::1]:9"}, "tallyvane-play: DEST: [::1]:9: Address family not supported by protocol (see --help)"},
        {{rollOver, "127.0.0.1:0"}, "tallyvane-play: DEST: 127.0.0.1:0: invalid port value (see --help)"},
        {{"--seed", "-1", rollOver}, "tallyvane-play: --seed: -1 is not from 0 to 18446744073709551615 (see --help)"},
        {{"--seed", "18446744073709551616", rollOver},
         "tallyvane-play: --seed: 18446744073709551616 is not from 0 to 18446744073709551615 (see --help)"},
        {{"--bogus", rollOver}, "tallyvane-play: The following argument was not expected: --bogus (see --help)"},
        {{}, "tallyvane-play: FILE is required (see --help)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        if (c.args.size() == 1 && !c.args[0].starts_with("--")) args.push_back(display.address());
        const auto played = run(args);
        EXPECT_EQ(played.status, 2) << c.says;
        EXPECT_EQ(played.err, c.says + "\n");
        EXPECT_EQ(played.out, "");
    }
    EXPECT_FALSE(display.receive(50ms));
}

}  // namespace
}  // namespace tallyvane::blackbox
