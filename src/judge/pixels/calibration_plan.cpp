/*
 * Plans the states a calibration plays. For each member it checks the range and the base value,
 * then splits every value's text into cells. It chooses one value that changes the most cells from
 * the base text, for the region steps. It also chooses a small covering set of values that
 * together put every symbol each cell can show into that cell, for the character steps. Region
 * steps build on one another, each changing one more member, while each character step starts
 * again from the base.
 */
#include "judge/pixels/calibration_plan.hpp"

#include "feed/state_datagram.hpp"

#include <algorithm>
#include <set>
#include <utility>

namespace tallyvane::judge::pixels {
namespace {

using Shown = std::set<std::pair<std::size_t, std::string>>;  // (cell, symbol)

Shown shown(const std::vector<std::string>& symbols) {
    Shown pairs;
    for (std::size_t cell = 0; cell < symbols.size(); ++cell) pairs.emplace(cell, symbols[cell]);
    return pairs;
}

// Both vectors come from the same member's cell_symbols with the same cell count, so their sizes
// agree.
std::size_t differing_cells(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < a.size(); ++i) count += a[i] != b[i] ? 1 : 0;
    return count;
}

struct MemberValues {
    std::vector<std::int64_t> values;
    std::vector<std::vector<std::string>> symbols;  // per value
    std::size_t cells = 0;
};

MemberValues member_values(const WatchedMember& member) {
    MemberValues all;
    all.values = range_values(member.range);
    // A member read whole counts as one cell. Otherwise it has as many cells as its longest
    // member_text has characters, and every text is split into that many cells.
    all.cells = 1;
    if (!read_whole(member.format))
        for (std::int64_t v : all.values) all.cells = std::max(all.cells, member_text(member, v).size());
    for (std::int64_t v : all.values) all.symbols.push_back(*cell_symbols(member.format, member_text(member, v), all.cells));
    return all;
}

// Few values that together show every (cell, symbol) any value shows: greedily the value that
// shows the most not yet shown, the lowest on a tie, so the plan is the same every time.
std::vector<std::int64_t> covering_values(const MemberValues& all) {
    Shown wanted;
    for (const auto& symbols : all.symbols) wanted.merge(shown(symbols));
    std::vector<std::int64_t> chosen;
    // Strict > keeps the lowest index on a tie. For example, with symbols [a,b], [a,c] and [d,c],
    // all three cover two wanted pairs, so the first is taken; the third then covers (1,c) and
    // (0,d) and ends the loop. The loop always ends, because every wanted pair came from some
    // value.
    while (!wanted.empty()) {
        std::size_t best = 0, bestCount = 0;
        for (std::size_t i = 0; i < all.values.size(); ++i) {
            std::size_t count = 0;
            for (const auto& pair : shown(all.symbols[i])) count += wanted.count(pair);
            if (count > bestCount) best = i, bestCount = count;
        }
        for (const auto& pair : shown(all.symbols[best])) wanted.erase(pair);
        chosen.push_back(all.values[best]);
    }
    return chosen;
}

}  // namespace

GameState with_member(GameState state, std::string_view member, std::int64_t value) {
    for (const feed::StateMember& m : feed::kStateMembers) {
        if (m.key != member) continue;
        // The value is narrowed to int32. A key with no integer member is mainClockIsRunning, set
        // by value != 0. A name that no key matches leaves the state unchanged.
        if (m.integer) state.*m.integer = static_cast<std::int32_t>(value);
        else state.mainClockIsRunning = value != 0;
    }
    return state;
}

std::variant<CalibrationPlan, std::string> calibration_plan(const std::vector<WatchedMember>& members,
                                                            const GameState& base) {
    CalibrationPlan plan;
    std::vector<std::vector<std::int64_t>> covering;
    GameState state = base;
    plan.regionSteps.push_back({base, ""});
    for (const WatchedMember& member : members) {
        const ValueRange& range = member.range;
        // A range may hold at most kMostRangeValues values, so highest - lowest may be at most
        // kMostRangeValues - 1.
        if (range.lowest > range.highest || range.highest - range.lowest >= kMostRangeValues)
            return member.name + ": the range " + std::to_string(range.lowest) + " to " + std::to_string(range.highest) +
                   " is empty or holds more than " + std::to_string(kMostRangeValues) + " values";
        const std::int64_t baseValue = member_value(base, member.name);
        if (baseValue < range.lowest || baseValue > range.highest)
            return member.name + ": the base value " + std::to_string(baseValue) + " is outside the range " +
                   std::to_string(range.lowest) + " to " + std::to_string(range.highest);
        const MemberValues all = member_values(member);
        plan.cellCounts.push_back(all.cells);
        covering.push_back(covering_values(all));
        // The value whose text differs from the base text in the most cells: every cell that
        // changes widens the region to take it in.
        const auto baseSymbols = *cell_symbols(member.format, member_text(member, baseValue), all.cells);
        std::size_t best = 0, bestCount = 0;
        for (std::size_t i = 0; i < all.values.size(); ++i)
            if (const std::size_t count = differing_cells(all.symbols[i], baseSymbols); count > bestCount)
                best = i, bestCount = count;
        if (bestCount == 0) return member.name + ": every value of its range shows the same text";
        // state keeps every earlier member's change, so region step m + 1 differs from step m only
        // in member m, as calibrate expects when it compares those frames.
        state = with_member(state, member.name, all.values[best]);
        plan.regionSteps.push_back({state, member.name});
    }
    std::size_t steps = 0;
    // There are as many character steps as the longest covering list. No list is empty, since
    // every value shows at least one cell, so the modulo is defined. A shorter list repeats: with
    // 3 covering values beside 10, the first member shows its first value again at steps 3, 6 and
    // 9.
    for (const auto& values : covering) steps = std::max(steps, values.size());
    for (std::size_t step = 0; step < steps; ++step) {
        // Each character step starts from the base rather than from the last region step, so any
        // part of the state that no watched member sets keeps its base value.
        GameState shown = base;
        for (std::size_t m = 0; m < members.size(); ++m)
            shown = with_member(shown, members[m].name, covering[m][step % covering[m].size()]);
        plan.characterSteps.push_back({shown, ""});
    }
    return plan;
}

}  // namespace tallyvane::judge::pixels
