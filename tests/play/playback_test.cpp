// Playing a scenario cycle by cycle on the tool's rules, looping, and the schedule's times;
// each example's transcript against the one kept beside the tests.
#include "feed/feed_cycle.hpp"
#include "play/play_file.hpp"
#include "play/playback.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tallyvane::play {
namespace {

using std::chrono::milliseconds;

Playable scenario(std::string_view text) {
    auto read = read_play_file(text, "test.play");
    if (auto* error = std::get_if<std::string>(&read)) ADD_FAILURE() << *error;
    return std::get<Playable>(read);
}

// Collects at most `most` cycles, so a looping playback, which never runs out, still ends. With
// loop false it stops when next() gives nothing.
std::vector<Cycle> play(const Playable& playable, std::uint64_t seed = 1, std::size_t most = 1000,
                        bool loop = false) {
    Playback playback(playable, seed, loop);
    std::vector<Cycle> cycles;
    while (cycles.size() < most) {
        auto cycle = playback.next();
        if (!cycle) break;
        cycles.push_back(std::move(*cycle));
    }
    return cycles;
}

// The clock value in a state datagram, or -1 for anything else.
int clock_in(const Cycle& cycle) {
    // The prefix is 13 characters, so substr(13) starts at the number, and stoi reads digits up to
    // the following comma. Silent cycles and free text give -1.
    if (!cycle.datagram || !cycle.datagram->starts_with("{\"mainClock\":")) return -1;
    return std::stoi(cycle.datagram->substr(13));
}

TEST(Playback, SendsTicksAndKeepsSilentOneCycleEach) {
    // Two wait cycles, two silent, one send and one wait after stop make six cycles a second
    // apart. The clock falls by one on every cycle it runs, so the last shows 5 after ticking
    // through the silent and send cycles.
    const auto played = play(scenario("set mainClock=10\nstart\nwait 2\nsilence 2\nsend broken\nstop\nwait 1\n"));
    ASSERT_EQ(played.size(), 6u);
    const std::vector<int> clocks = {10, 9, -1, -1, -1, 5};
    for (std::size_t i = 0; i < played.size(); ++i) {
        EXPECT_EQ(played[i].at, milliseconds(1000 * static_cast<int>(i)));
        EXPECT_EQ(clock_in(played[i]), clocks[i]) << i;
    }
    EXPECT_FALSE(played[2].datagram);
    EXPECT_FALSE(played[3].datagram);
    EXPECT_EQ(played[4].datagram, "broken");
    // Stopped after send's cycle: the clock went on during it, and not after.
    EXPECT_NE(played[5].datagram->find("\"mainClockIsRunning\":false"), std::string::npos);
}

TEST(Playback, GoalsComeOnlyWhenAskedAndTheSameSeedGivesTheSameOnes) {
    const std::string text = "set mainClock=200\ngoals random\nstart\nwait 200\n";
    // Counts goals as changes, across cycles, in the text from "scoreAway" to the end: the number
    // of distinct runs less the first. Each cycle here must carry a datagram.
    const auto goals = [](const std::vector<Cycle>& cycles) {
        std::vector<std::string> scores;
        for (const Cycle& c : cycles) {
            const auto score = c.datagram->substr(c.datagram->find("\"scoreAway\""));
            if (scores.empty() || scores.back() != score) scores.push_back(score);
        }
        return scores.size() - 1;
    };
    const auto first = play(scenario(text), 7);
    EXPECT_EQ(first, play(scenario(text), 7));
    EXPECT_NE(first, play(scenario(text), 8));
    EXPECT_GE(goals(first), 1u);
    EXPECT_EQ(goals(play(scenario("set mainClock=200\nstart\nwait 200\n"), 7)), 0u);
    EXPECT_EQ(goals(play(scenario("set mainClock=200\ngoals random\ngoals off\nstart\nwait 200\n"), 7)), 0u);
}

TEST(Playback, LoopsFromTheBeginningOneCycleAfterTheEnd) {
    // After three cycles the scenario starts over one cycle after its last, at 3000 ms, with the
    // clock back at 3.
    const auto played = play(scenario("set mainClock=3\nstart\nwait 2\nsilence 1\n"), 1, 7, true);
    ASSERT_EQ(played.size(), 7u);
    const std::vector<int> at = {0, 1000, 2000, 3000, 4000, 5000, 6000};
    const std::vector<int> clocks = {3, 2, -1, 3, 2, -1, 3};
    for (std::size_t i = 0; i < played.size(); ++i) {
        EXPECT_EQ(played[i].at, milliseconds(at[i]));
        EXPECT_EQ(clock_in(played[i]), clocks[i]);
    }
    // Nothing to play is not played for ever.
    EXPECT_TRUE(play(scenario("start\n# no cycles\n"), 1, 10, true).empty());

    // A recording repeats one second after its last datagram and keeps its own gaps: b at 1500 ms,
    // a again at 2500, b at 4000.
    const Playable recording = Recording{{milliseconds(0), "a"}, {milliseconds(1500), "b"}};
    const auto again = play(recording, 1, 4, true);
    EXPECT_EQ(again, (std::vector<Cycle>{{milliseconds(0), "a"}, {milliseconds(1500), "b"},
                                         {milliseconds(2500), "a"}, {milliseconds(4000), "b"}}));
}

// due_time divides the scenario time by the speed and adds the result to the start: 1000 ms at
// speed 50 is 20 ms, and 3 ms at 0.01 is 300 ms.
TEST(Schedule, IsCountedFromTheStartAtTheSpeed) {
    const std::chrono::steady_clock::time_point start{std::chrono::seconds(100)};
    EXPECT_EQ(due_time(start, milliseconds(1000), 50.0) - start, milliseconds(20));
    EXPECT_EQ(due_time(start, milliseconds(3), 0.01) - start, milliseconds(300));
    // Ten days of cycles at a third of the speed land on the millisecond: nothing adds up.
    EXPECT_EQ(due_time(start, milliseconds(864000000), 1.0 / 3.0) - start, milliseconds(2592000000));
    // At speed 1000, 7 ms becomes 7 microseconds, so the result keeps precision below a
    // millisecond.
    EXPECT_EQ(due_time(start, milliseconds(7), 1000.0) - start, std::chrono::microseconds(7));
}

// Each example's --print transcript, kept as a file: a change to the tick, the goal rule or
// the datagram text shows here.
TEST(Examples, PlayAsTheirKeptTranscripts) {
    const auto read = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    };
    std::size_t examples = 0;
    for (const auto& entry : std::filesystem::directory_iterator(TALLYVANE_EXAMPLES_DIR)) {
        if (entry.path().extension() != ".play") continue;
        ++examples;
        auto file = read_play_file(read(entry.path()), entry.path().filename().string());
        // Index 0 means read_play_file returned a Playable; otherwise its error string is shown.
        ASSERT_EQ(file.index(), 0u) << std::get<std::string>(file);
        std::string transcript;
        // A limit of ten million cycles lets every example play to its end. Silent cycles add no
        // line, since the transcript holds only sent datagrams.
        for (const Cycle& cycle : play(std::get<Playable>(file), 1, 10000000))
            if (cycle.datagram) transcript += feed::sent_line(*cycle.datagram) + "\n";
        // The kept transcript has the example's file name with .sent in place of .play.
        const auto kept = std::filesystem::path(TALLYVANE_PLAY_GOLDEN_DIR) / entry.path().filename().replace_extension(".sent");
        EXPECT_EQ(transcript, read(kept)) << entry.path();
    }
    // At least seven examples must be found, so an empty or wrong directory cannot pass with
    // nothing compared.
    EXPECT_GE(examples, 7u);
}

}  // namespace
}  // namespace tallyvane::play
