// A player woken late for a cycle: which cycles it does not send, what goes next, and what it
// reports, with the times handed in.
#include "play/catch_up.hpp"
#include "play/play_file.hpp"

#include <gtest/gtest.h>

namespace tallyvane::play {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A fixed point on the steady clock that every schedule starts from, so each case's wake time is
// only an offset from it in milliseconds.
const Clock::time_point kStart{std::chrono::hours(1)};

// A read error is reported as a test failure, and std::get then throws because the variant holds
// the error, so the case goes no further.
Playable playable(std::string_view text) {
    auto read = read_play_file(text, "test.play");
    if (auto* error = std::get_if<std::string>(&read)) ADD_FAILURE() << *error;
    return std::get<Playable>(read);
}

// Plays up to cycle number `woken` (from 0) on time, then wakes for it at `nowMs` after the start.
Wake wake_for(const Playable& what, std::size_t woken, double speed, std::int64_t nowMs) {
    // Seed 1 and no looping, as in all_of, so both helpers walk the same cycles. `woken` must be
    // below the number of cycles, because the last next() has to yield one.
    Playback playback(what, 1, false);
    std::optional<Cycle> cycle = playback.next();
    for (std::size_t i = 0; i < woken; ++i) cycle = playback.next();
    return wake(playback, *cycle, Schedule{kStart, speed}, kStart + milliseconds(nowMs));
}

std::vector<Cycle> all_of(const Playable& what) {
    Playback playback(what, 1, false);
    std::vector<Cycle> cycles;
    while (auto cycle = playback.next()) cycles.push_back(std::move(*cycle));
    return cycles;
}

TEST(Wake, SendsWithinHalfAnIntervalElseSkipsEveryCycleWhoseTimeHasCome) {
    const Playable running = playable("set mainClock=100\nstart\nwait 10\n");
    const Playable gappy = playable("wait 2\nsilence 3\nwait 3\n");
    const Playable recording = Recording{{milliseconds(0), "a"}, {milliseconds(1500), "b"},
                                         {milliseconds(1600), "c"}, {milliseconds(4000), "d"}};
    // An empty nextAtMs means nothing is left to send, and an empty lateMs means no hold-up was
    // reported.
    struct Case {
        const char* what;
        const Playable& playable;
        std::size_t woken;
        double speed;
        std::int64_t nowMs;
        std::optional<std::int64_t> nextAtMs;  // the cycle's own time, at speed 1
        std::optional<std::int64_t> lateMs;    // held up, this late
        std::size_t notSent;
    };
    // "running" has ten cycles a second apart from 0 ms. Woken for the one at 2000 ms at 5200 ms,
    // it is 3200 ms late, and those at 2000, 3000, 4000 and 5000 ms are all due: four go unsent
    // and the next is at 6000 ms. At 60000 ms the eight from 2000 to 9000 ms are gone. In "gappy"
    // the five skipped cycles from 1000 to 5000 ms hold only two datagrams, because three are
    // silent.
    const Case cases[] = {
        {"on time", running, 2, 1, 2000, 2000, {}, 0},
        {"just under half late", running, 2, 1, 2499, 2000, {}, 0},
        {"half late", running, 2, 1, 2500, 3000, 500, 1},
        {"held up 3.2 s: the one due 0.2 s ago is not sent either", running, 2, 1, 5200, 6000, 3200, 4},
        {"held up 3.6 s: the next goes at its time", running, 2, 1, 5600, 6000, 3600, 4},
        {"held up past the end", running, 2, 1, 60000, {}, 58000, 8},
        {"at speed 10 the interval is 100 ms", running, 1, 10, 149, 1000, {}, 0},
        {"at speed 10, 50 ms late still goes: a hold-up is a tenth of a second at least", running, 1, 10, 150, 1000, {}, 0},
        {"at speed 10, a tenth of a second late misses", running, 1, 10, 200, 3000, 100, 2},
        {"silent cycles missed are no datagrams not sent", gappy, 1, 1, 5400, 6000, 4400, 2},
        {"a recording keeps its close datagrams on time", recording, 2, 1, 1950, 1600, {}, 0},
        {"a recording skips what it missed", recording, 1, 1, 3000, 4000, 1500, 2},
    };
    for (const Case& c : cases) {
        const Wake woke = wake_for(c.playable, c.woken, c.speed, c.nowMs);
        // Asserted rather than expected, because the checks below read through next and heldUp.
        ASSERT_EQ(woke.next.has_value(), c.nextAtMs.has_value()) << c.what;
        if (c.nextAtMs) {
            EXPECT_EQ(woke.next->at, milliseconds(*c.nextAtMs)) << c.what;
        }
        ASSERT_EQ(woke.heldUp.has_value(), c.lateMs.has_value()) << c.what;
        if (!c.lateMs) continue;
        EXPECT_EQ(woke.heldUp->late, milliseconds(*c.lateMs)) << c.what;
        EXPECT_EQ(woke.heldUp->datagramsNotSent, c.notSent) << c.what;
    }
}

// The cycles not sent still happen: after a hold-up the match is where it would have been.
TEST(Wake, AfterAHoldUpTheMatchStandsWhereARealClockHasIt) {
    const Playable match = playable("set mainClock=100\nstart\nwait 3\nset scoreHome=7\nwait 6\n");
    const auto played = all_of(match);
    const Wake woke = wake_for(match, 1, 1, 7300);
    ASSERT_TRUE(woke.next);
    // Cycles 1 to 7 go unsent, yet the one sent is index 8 of an uninterrupted run. The clock has
    // counted down 8, from 100 to 92, and the score set after the third wait still holds.
    EXPECT_EQ(*woke.next, played[8]);
    EXPECT_NE(woke.next->datagram->find("\"mainClock\":92"), std::string::npos) << *woke.next->datagram;
    EXPECT_NE(woke.next->datagram->find("\"scoreHome\":7"), std::string::npos) << *woke.next->datagram;
}

}  // namespace
}  // namespace tallyvane::play
