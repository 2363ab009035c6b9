/*
 * Judges decoded states and arrival intervals against the tool's rules. Range checks use fixed
 * bounds. Transition checks replay feed::tick on a copy of the previous state with a zero mark and
 * empty GoalDraws, so only the clock and penalties move, and then accept what the controls could
 * add on top. The remaining functions classify an interval: late or early beyond the tolerance,
 * the cycles it spans, a gap that left out datagrams, a copy or an out-of-slot arrival, and the
 * message for lost datagrams. kPenalties is built at compile time from the member table by the
 * "pen" key prefix.
 */
#include "watch/feed_rules.hpp"

#include "feed/match_tick.hpp"
#include "feed/state_datagram.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

namespace tallyvane::watch {
namespace {

// The four penalty timers, as the datagram names them.
constexpr bool is_penalty(const feed::StateMember& member) { return member.key.starts_with("pen"); }
// Sized by counting at compile time, then filled in table order, so it follows
// feed::kStateMembers.
constexpr auto kPenalties = [] {
    std::array<feed::StateMember, std::ranges::count_if(feed::kStateMembers, is_penalty)> penalties{};
    std::ranges::copy_if(feed::kStateMembers, penalties.begin(), is_penalty);
    return penalties;
}();

void check_range(std::vector<Problem>& problems, std::string_view key, std::int32_t value, std::int32_t lowest,
                 std::int32_t highest) {
    if (value >= lowest && value <= highest) return;
    // An upper bound at the int32 maximum is shown as "from lowest": scoreAway -1 reads "scoreAway
    // -1 is outside its range (from 0)".
    const std::string range = highest == std::numeric_limits<std::int32_t>::max()
                                  ? "from " + std::to_string(lowest)
                                  : std::to_string(lowest) + ".." + std::to_string(highest);
    problems.push_back({Code::Range, std::string(key) + " " + std::to_string(value) + " is outside its range (" +
                                         range + ")"});
}

std::string went(std::string_view key, std::int32_t from, std::int32_t to) {
    return std::string(key) + " went from " + std::to_string(from) + " to " + std::to_string(to);
}

}  // namespace

std::vector<Problem> range_problems(const GameState& state) {
    constexpr auto kTop = std::numeric_limits<std::int32_t>::max();
    std::vector<Problem> problems;
    check_range(problems, "mainClock", state.mainClock, 1, kPeriodLength);
    // Each penalty is read through its pointer-to-member, so every kPenalties entry needs a
    // non-null integer.
    for (const feed::StateMember& penalty : kPenalties) check_range(problems, penalty.key, state.*penalty.integer, 0, kPenaltyLength);
    check_range(problems, "scoreAway", state.scoreAway, 0, kTop);
    check_range(problems, "scoreHome", state.scoreHome, kLowestHomeScore, kTop);
    return problems;
}

std::vector<Problem> transition_problems(const GameState& previous, const GameState& current) {
    // The tool's own tick, without its goals (a mark of 0 never falls): where the cycle after
    // the previous datagram left the clock and the penalties.
    GameState ticked = previous;
    std::int32_t noGoal = 0;
    feed::tick(ticked, noGoal, feed::GoalDraws{});

    std::vector<Problem> problems;
    // The clock must match the tick exactly; the message names the rule for the previous clock
    // state.
    if (current.mainClock != ticked.mainClock) {
        const char* rule = previous.mainClockIsRunning
                               ? ": a running clock goes down by exactly one (from 1 to 1200)"
                               : ": a stopped clock does not move";
        problems.push_back({Code::Transition, went("mainClock", previous.mainClock, current.mainClock) + rule});
    }
    for (const feed::StateMember& penalty : kPenalties) {
        const std::int32_t now = current.*penalty.integer;
        // A penalty is fine where the tick left it or at kPenaltyLength, which a control may set
        // at any time.
        if (now == ticked.*penalty.integer || now == kPenaltyLength) continue;
        const char* rule = previous.mainClockIsRunning
                               ? ": a penalty goes down by one per running second, stays at 0, or is set to 120"
                               : ": a penalty holds while the clock is stopped, or is set to 120";
        problems.push_back({Code::Transition, went(penalty.key, previous.*penalty.integer, now) + rule});
    }
    // Scores may rise by any amount, since controls may add any number of goals.
    if (current.scoreAway < previous.scoreAway)
        problems.push_back({Code::Transition, went("scoreAway", previous.scoreAway, current.scoreAway) +
                                                  ": a score never goes down"});
    if (current.scoreHome < previous.scoreHome)
        problems.push_back({Code::Transition, went("scoreHome", previous.scoreHome, current.scoreHome) +
                                                  ": a score never goes down"});
    return problems;
}

std::optional<Problem> interval_problem(std::chrono::milliseconds interval, const Timing& timing) {
    const std::string said = "interval " + std::to_string(interval.count()) + " ms, expected " +
                             std::to_string(timing.interval.count()) + " ms within " +
                             std::to_string(timing.tolerance.count()) + " ms";
    // Bounds are inclusive: at 1000 ms within 50, 1050 passes, 1051 is late and 949 is early.
    if (interval > timing.interval + timing.tolerance) return Problem{Code::Late, said};
    if (interval < timing.interval - timing.tolerance) return Problem{Code::Early, said};
    return std::nullopt;
}

bool follows_after_cycles(const GameState& previous, const GameState& current, std::int64_t cycles) {
    // The tool's own tick, without its goals, once per cycle.
    GameState ticked = previous;
    // Zero or negative cycles leave the previous state unticked.
    for (std::int64_t i = 0; i < cycles; ++i) {
        std::int32_t noGoal = 0;
        feed::tick(ticked, noGoal, feed::GoalDraws{});
    }
    if (current.mainClock != ticked.mainClock) return false;
    // A penalty set to 120 in cycle i (after its tick) counts down in the cycles after it.
    const std::int64_t lowestSet =
        previous.mainClockIsRunning ? std::max<std::int64_t>(kPenaltyLength - (cycles - 1), 0) : kPenaltyLength;
    for (const feed::StateMember& penalty : kPenalties) {
        const std::int32_t now = current.*penalty.integer;
        // Accepted where the ticks left it or within lowestSet..kPenaltyLength.
        if (now != ticked.*penalty.integer && (now > kPenaltyLength || now < lowestSet)) return false;
    }
    return current.scoreAway >= previous.scoreAway && current.scoreHome >= previous.scoreHome;
}

std::int64_t cycles_in(std::chrono::milliseconds interval, const Timing& timing) {
    if (timing.interval.count() <= 0) return 1;
    // Half-up rounding of whole intervals: 2400 ms at 1000 gives (2400 + 500) / 1000 = 2; anything
    // under half an interval still counts as 1.
    return std::max<std::int64_t>((interval + timing.interval / 2) / timing.interval, 1);
}

std::optional<std::int64_t> gap_cycles(std::chrono::milliseconds interval, const Timing& timing) {
    if (timing.interval.count() <= 0 || interval < timing.interval) return std::nullopt;
    const std::int64_t cycles = cycles_in(interval, timing);
    const auto off = interval - cycles * timing.interval;
    // At 1000 within 50: 3030 gives 3 cycles, 30 off, so 3. 2600 rounds to 3 but is 400 off, so
    // none. 1020 is one cycle, so none.
    if (cycles < 2 || off > timing.tolerance || off < -timing.tolerance) return std::nullopt;
    return cycles;
}

bool out_of_slot(std::chrono::milliseconds interval, const Timing& timing) {
    // The same bound below which interval_problem reports early.
    return interval < timing.interval - timing.tolerance;
}

bool near_slot_before(std::chrono::milliseconds interval, const Timing& timing) {
    // Under half an interval: 400 ms at 1000 is near the slot before, 600 is not.
    return interval * 2 < timing.interval;
}

bool older_than(const GameState& current, const GameState& latest) {
    // Equal states are not older: the same period and clock give false.
    if (current.period != latest.period) return current.period < latest.period;
    return current.mainClock > latest.mainClock;
}

Problem lost_problem(std::int64_t lost, std::uint64_t before, std::int64_t cycles, std::chrono::milliseconds interval,
                     const Timing& timing) {
    // Singular wording is used only for exactly one lost datagram.
    return Problem{Code::Lost, std::to_string(lost) + (lost == 1 ? " datagram" : " datagrams") + " lost before #" +
                                   std::to_string(before) + ": interval " + std::to_string(interval.count()) + " ms, " +
                                   std::to_string(cycles) + " times " + std::to_string(timing.interval.count()) +
                                   " ms within " + std::to_string(timing.tolerance.count()) + " ms"};
}

}  // namespace tallyvane::watch
