#include "relay/loop_guard.hpp"
#include "relay/relay_channel.hpp"
#include "relay/relay_decision.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace tallyvane::relay {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kNever = ~std::uint64_t{0};  // a fraction just below 1: no probability below 1 is met
constexpr std::uint64_t kAlways = 0;                 // a fraction of 0: any probability above 0 is met

// Draws that hand out the given values in turn.
Draws scripted(std::deque<std::uint64_t> values) {
    auto queue = std::make_shared<std::deque<std::uint64_t>>(std::move(values));
    return [queue] {
        if (queue->empty()) return kNever;
        const auto value = queue->front();
        queue->pop_front();
        return value;
    };
}

const Impairments kHalfOfEverything{0.5, 0.5, 0.5, 0.5, 100ms, 50ms};

TEST(RelayDecision, EachDrawDecidesOneThing) {
    struct Case {
        const char* name;
        std::deque<std::uint64_t> draws;  // loss, duplicate, reorder, corrupt, position, byte, jitter
        Decision expected;
    };
    const Case cases[] = {
        {"nothing", {kNever, kNever, kNever, kNever, 0, 0, 0}, {false, false, false, std::nullopt, 100ms}},
        {"dropped", {kAlways, kAlways, kAlways, kAlways, 0, 0, 0}, {true, false, false, std::nullopt, 0ms}},
        {"duplicated", {kNever, kAlways, kNever, kNever, 0, 0, 0}, {false, true, false, std::nullopt, 100ms}},
        {"reordered", {kNever, kNever, kAlways, kNever, 0, 0, 0}, {false, false, true, std::nullopt, 100ms}},
        // "abc": position 7 % 3 = 1 ('b', 0x62), XOR 1 + 2 % 255 = 3: 0x61.
        {"corrupted", {kNever, kNever, kNever, kAlways, 7, 2, 0}, {false, false, false, Corruption{1, 0x61}, 100ms}},
        {"most jitter", {kNever, kNever, kNever, kNever, 0, 0, 50}, {false, false, false, std::nullopt, 150ms}},
        {"jitter wraps", {kNever, kNever, kNever, kNever, 0, 0, 51}, {false, false, false, std::nullopt, 100ms}},
    };
    for (const Case& c : cases) {
        const Decision d = decide(kHalfOfEverything, scripted(c.draws), "abc");
        EXPECT_EQ(d.drop, c.expected.drop) << c.name;
        EXPECT_EQ(d.duplicate, c.expected.duplicate) << c.name;
        EXPECT_EQ(d.reorder, c.expected.reorder) << c.name;
        EXPECT_EQ(d.corruption.has_value(), c.expected.corruption.has_value()) << c.name;
        if (d.corruption && c.expected.corruption) {
            EXPECT_EQ(d.corruption->position, c.expected.corruption->position) << c.name;
            EXPECT_EQ(d.corruption->value, c.expected.corruption->value) << c.name;
        }
        EXPECT_EQ(d.delay, c.expected.delay) << c.name;
    }
    // Probability 0 is never met, 1 always; an empty datagram has no byte to change.
    EXPECT_FALSE(decide({}, scripted({kAlways, kAlways, kAlways, kAlways, 0, 0, 0}), "abc").drop);
    EXPECT_TRUE(decide({1, 0, 0, 0}, scripted({kNever}), "abc").drop);
    EXPECT_FALSE(decide({0, 0, 0, 1}, scripted({kNever, kNever, kNever, kAlways}), "").corruption);
}

TEST(RelayDecision, TakesTheSameDrawsWhateverItDecides) {
    int taken = 0;
    const Draws counting = [&taken] { return ++taken % 2 ? kAlways : kNever; };
    decide({1, 1, 1, 1}, counting, "abc");
    decide({0, 0, 0, 0}, counting, "");
    EXPECT_EQ(taken, 2 * kDrawsPerDecision);
}

constexpr const char* kSeed1Loss20 = ".........D................D...";

// The drops of the first datagrams to the first destination under seed 1 and loss 0.2. The
// generator and its seeding are fixed by the C++ standard, so these hold on every machine.
TEST(RelayDecision, ASeedReplaysTheSameDecisions) {
    const Impairments loss{0.2};
    std::string drops;
    const Draws draws = seeded_draws(1, 0);
    for (int i = 0; i < 30; ++i) drops += decide(loss, draws, "x").drop ? 'D' : '.';
    EXPECT_EQ(drops, kSeed1Loss20);

    // Another destination decides independently; the same destination again decides the same.
    std::string again;
    std::string other;
    const Draws same = seeded_draws(1, 0);
    const Draws second = seeded_draws(1, 1);
    for (int i = 0; i < 30; ++i) {
        again += decide(loss, same, "x").drop ? 'D' : '.';
        other += decide(loss, second, "x").drop ? 'D' : '.';
    }
    EXPECT_EQ(again, drops);
    EXPECT_NE(other, drops);
}

TEST(RelayDecision, RatesFollowTheProbabilitiesAndCorruptionChangesOneByte) {
    const Impairments impairments{0.2, 0.1, 0, 0.5};
    const Draws draws = seeded_draws(42, 0);
    const std::string datagram(136, 'a');
    int dropped = 0;
    int duplicated = 0;
    int corrupted = 0;
    constexpr int kRounds = 20000;
    for (int i = 0; i < kRounds; ++i) {
        const Decision d = decide(impairments, draws, datagram);
        dropped += d.drop;
        duplicated += d.duplicate;
        if (d.corruption) {
            ++corrupted;
            ASSERT_LT(d.corruption->position, datagram.size());
            ASSERT_NE(d.corruption->value, 'a');
        }
    }
    EXPECT_NEAR(dropped / double(kRounds), 0.2, 0.015);
    EXPECT_NEAR(duplicated / double(kRounds - dropped), 0.1, 0.015);
    EXPECT_NEAR(corrupted / double(kRounds - dropped), 0.5, 0.015);
}

struct Timeline {
    explicit Timeline(Impairments impairments, std::deque<std::uint64_t> draws)
        : channel(impairments, scripted(std::move(draws))) {}

    Clock::time_point at(std::chrono::milliseconds offset) const { return start + offset; }
    // Seq numbers and bytes of what is due at the offset.
    std::string due(std::chrono::milliseconds offset) {
        std::string out;
        for (const Outgoing& o : channel.take_due(at(offset))) out += std::to_string(o.seq) + ":" + o.bytes + " ";
        return out;
    }

    Clock::time_point start{};
    Channel channel;
};

// Draws for one datagram: what to do with it, in decide()'s order.
std::deque<std::uint64_t> plain() { return {kNever, kNever, kNever, kNever, 0, 0, 0}; }
std::deque<std::uint64_t> operator+(std::deque<std::uint64_t> a, const std::deque<std::uint64_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
std::deque<std::uint64_t> nth(int which, std::uint64_t value, std::uint64_t jitter = 0) {
    std::deque<std::uint64_t> d = plain();
    d[static_cast<std::size_t>(which)] = value;
    d[6] = jitter;
    return d;
}

// The tool sends a little more than a second apart: a held datagram still goes after the next.
TEST(RelayChannel, AHeldDatagramGoesRightAfterTheNextOne) {
    Timeline t({0, 0, 0.5}, nth(2, kAlways) + plain() + nth(2, kAlways));
    EXPECT_EQ(t.channel.receive(t.at(0ms), 1, "a"), std::vector<std::string>{"held back to go after the next one"});
    EXPECT_EQ(t.due(0ms), "");
    EXPECT_EQ(t.due(1000ms), "");
    EXPECT_TRUE(t.channel.receive(t.at(1001ms), 2, "b").empty());
    const auto out = t.channel.take_due(t.at(1001ms));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].bytes + out[1].bytes, "ba");
    EXPECT_EQ(out[1].note, "reordered: sent right after datagram 2");

    // With no next one, it goes alone after the wait, and is not counted as reordered.
    t.channel.receive(t.at(2002ms), 3, "c");
    EXPECT_EQ(t.channel.next_due(), t.at(2002ms) + kReorderWait);
    EXPECT_EQ(t.due(3501ms), "");
    const auto alone = t.channel.take_due(t.at(3502ms));
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone[0].note, "held back 1500 ms, no later one went out: sent alone");
    EXPECT_EQ(t.channel.counts().reordered, 1u);
    EXPECT_EQ(t.channel.counts().heldAlone, 1u);
}

// A held datagram goes after one received later, not after one received earlier that a delay
// sends later; and not before its own delay is over.
TEST(RelayChannel, AHeldDatagramWaitsForALaterOne) {
    // Delays of 100 ms + jitter: 1 waits 400 ms; 2 waits 100 ms, held; 3 waits 100 ms; 4 waits
    // 400 ms, held; 5 and 6 wait 100 ms.
    Timeline t({0, 0, 0.5, 0, 100ms, 300ms},
               nth(0, kNever, 300) + nth(2, kAlways) + plain() + nth(2, kAlways, 300) + plain() + plain());
    t.channel.receive(t.at(0ms), 1, "a");
    t.channel.receive(t.at(10ms), 2, "b");
    EXPECT_EQ(t.due(400ms), "1:a ");
    t.channel.receive(t.at(1001ms), 3, "c");
    EXPECT_EQ(t.due(1101ms), "3:c 2:b ");

    t.channel.receive(t.at(2000ms), 4, "d");
    t.channel.receive(t.at(2010ms), 5, "e");
    EXPECT_EQ(t.due(2110ms), "5:e ");
    t.channel.receive(t.at(3000ms), 6, "f");
    EXPECT_EQ(t.due(3100ms), "6:f 4:d ");
    EXPECT_EQ(t.channel.counts().reordered, 2u);
}

TEST(RelayChannel, OneGoingAloneTakesAnEarlierHeldOneAlong) {
    // 1 waits 300 ms, 2 none; both held: 2's wait ends first.
    Timeline t({0, 0, 0.5, 0, 0ms, 300ms}, nth(2, kAlways, 300) + nth(2, kAlways));
    t.channel.receive(t.at(0ms), 1, "a");
    t.channel.receive(t.at(10ms), 2, "b");
    EXPECT_EQ(t.due(1509ms), "");
    // A late call sends what a timely one would have.
    EXPECT_EQ(t.due(5000ms), "2:b 1:a ");
    EXPECT_EQ(t.channel.counts().heldAlone, 1u);
    EXPECT_EQ(t.channel.counts().reordered, 1u);
}

TEST(RelayChannel, DelaysLetDatagramsOvertakeEachOther) {
    // The first waits 100 + 200 ms, the second 100 ms.
    Timeline t({0, 0, 0, 0, 100ms, 300ms}, nth(0, kNever, 200) + plain());
    t.channel.receive(t.at(0ms), 1, "a");
    EXPECT_EQ(t.channel.receive(t.at(50ms), 2, "b"), std::vector<std::string>{"delayed 100 ms"});
    EXPECT_EQ(t.due(149ms), "");
    EXPECT_EQ(t.due(150ms), "2:b ");
    EXPECT_EQ(t.channel.next_due(), t.at(300ms));
    EXPECT_EQ(t.due(400ms), "1:a ");
    EXPECT_EQ(t.channel.next_due(), std::nullopt);
}

TEST(RelayChannel, DropsCopiesAndCorruptsAndCountsIt) {
    // Dropped; duplicated; byte 0 of "abc" XOR 1.
    Timeline t({0.5, 0.5, 0, 0.5}, nth(0, kAlways) + nth(1, kAlways) + (nth(3, kAlways)));
    EXPECT_EQ(t.channel.receive(t.at(0ms), 1, "abc"), std::vector<std::string>{"dropped"});
    EXPECT_EQ(t.channel.receive(t.at(1ms), 2, "abc"), std::vector<std::string>{"duplicated"});
    EXPECT_EQ(t.channel.receive(t.at(2ms), 3, "abc"), std::vector<std::string>{"corrupted byte 0: 0x61 to 0x60"});
    EXPECT_EQ(t.due(2ms), "2:abc 2:abc 3:`bc ");
    t.channel.count_send(true);
    t.channel.count_send(true);
    t.channel.count_send(false);
    const Counts& c = t.channel.counts();
    EXPECT_EQ(c.received, 3u);
    EXPECT_EQ(c.dropped, 1u);
    EXPECT_EQ(c.duplicated, 1u);
    EXPECT_EQ(c.corrupted, 1u);
    EXPECT_EQ(c.sent, 2u);
    EXPECT_EQ(c.failed, 1u);
}

// What the channel still has to hand out, taken from a copy so the run goes on unchanged.
std::uint64_t left_to_hand_out(const Channel& channel) {
    Channel rest = channel;
    return rest.take_due(Clock::time_point::max()).size();
}

// Every datagram is accounted for at every step: what came in and its copies are sent, dropped,
// refused or pending, and pending is exactly what is still delayed or held plus what was handed
// out and not yet counted.
TEST(RelayChannel, AccountsForEveryCopyAtEveryStep) {
    // Datagrams 1..8 a second apart, each delayed 5 s: 1 plain; 2 dropped; 3 duplicated; 4 held
    // back; 5 duplicated and held back; 6 delayed 300 ms more; 7 plain; 8 dropped.
    Timeline t({0.5, 0.5, 0.5, 0, 5000ms, 300ms},
               plain() + nth(0, kAlways) + nth(1, kAlways) + nth(2, kAlways) +
                   std::deque<std::uint64_t>{kNever, kAlways, kAlways, kNever, 0, 0, 0} + nth(0, kNever, 300) +
                   plain() + nth(0, kAlways));
    std::size_t sends = 0;
    const auto expect_accounted = [&](std::uint64_t handedOut, const std::string& step) {
        const Counts& c = t.channel.counts();
        EXPECT_EQ(c.received + c.duplicated, c.sent + c.dropped + c.failed + c.pending) << step;
        EXPECT_EQ(c.pending, left_to_hand_out(t.channel) + handedOut) << step;
    };
    const auto take_and_send = [&](std::chrono::milliseconds at) {
        const auto out = t.channel.take_due(t.at(at));
        expect_accounted(out.size(), "handed out at " + std::to_string(at.count()));
        for (std::size_t i = 0; i < out.size(); ++i) t.channel.count_send(++sends % 3 != 0);  // every third refused
        expect_accounted(0, "sent at " + std::to_string(at.count()));
    };

    for (std::uint64_t seq = 1; seq <= 8; ++seq) {
        const auto at = std::chrono::milliseconds(1001 * seq);
        t.channel.receive(t.at(at), seq, std::to_string(seq));
        expect_accounted(0, "received " + std::to_string(seq));
        take_and_send(at);
        take_and_send(at + 500ms);
    }
    // Stopped now: 1 and both copies of 3 went out; 4, both copies of 5, 6 and 7 still wait.
    const Counts& c = t.channel.counts();
    EXPECT_EQ(c.received, 8u);
    EXPECT_EQ(c.dropped, 2u);
    EXPECT_EQ(c.duplicated, 2u);
    EXPECT_EQ(c.sent + c.failed, 3u);
    EXPECT_EQ(c.pending, 5u);

    // Run on, everything goes out and nothing is left pending.
    take_and_send(std::chrono::milliseconds(20000));
    EXPECT_EQ(c.pending, 0u);
    EXPECT_EQ(c.sent + c.failed, 8u);
    EXPECT_EQ(c.failed, 2u);
}

// A relay forwarding to itself sees one datagram again within microseconds, endlessly; what a
// feed sends, copies made on purpose upstream included, never comes back so fast so often.
TEST(LoopGuard, TellsALoopFromCopiesAndFastFeeds) {
    const Clock::time_point t0{1h};
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, Clock::duration>> arrivals;
        bool loop;  // at the last arrival
    };
    const Case cases[] = {
        {"the same bytes, 5 repeats within 1 ms", {{"x", 0us}, {"x", 10us}, {"x", 20us}, {"x", 30us}, {"x", 40us}, {"x", 50us}}, true},
        {"4 repeats: a duplicate of a duplicate", {{"x", 0us}, {"x", 10us}, {"x", 20us}, {"x", 30us}, {"x", 40us}}, false},
        {"one a millisecond, as the fastest player", {{"x", 0ms}, {"x", 1ms}, {"x", 2ms}, {"x", 3ms}, {"x", 4ms}, {"x", 5ms}}, false},
        {"another datagram between", {{"x", 0us}, {"x", 10us}, {"x", 20us}, {"y", 25us}, {"x", 30us}, {"x", 40us}}, false},
    };
    for (const Case& c : cases) {
        LoopGuard guard;
        bool loop = false;
        for (const auto& [bytes, at] : c.arrivals) loop = guard.looping(bytes, t0 + at);
        EXPECT_EQ(loop, c.loop) << c.what;
    }
}

}  // namespace
}  // namespace tallyvane::relay
