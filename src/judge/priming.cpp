#include "judge/priming.hpp"

#include "feed/state_datagram.hpp"
#include "watch/datagram_reader.hpp"

#include <algorithm>
#include <initializer_list>

namespace tallyvane::judge {
namespace {

void set_member(GameState& state, std::string_view name, std::int64_t value) {
    for (const feed::StateMember& member : feed::kStateMembers) {
        if (member.key != name) continue;
        if (member.integer) state.*member.integer = static_cast<std::int32_t>(value);
        else state.mainClockIsRunning = value != 0;
    }
}

// Values in the member's range to try, the first whose text differs wins. Each list holds 0 or
// the range's lowest as well as two values above it, so a boolean format differs too where it
// can, and one is left beside the first state's and the page's texts.
std::vector<std::int64_t> candidates(std::string_view member, std::int64_t first) {
    if (member == "mainClockIsRunning") return {first == 0 ? 1 : 0, first};
    if (member == "mainClock") return {754, 321, 1};  // 12:34, 5:21
    if (member.starts_with("pen")) return {0, 95, 120};  // 1:35
    if (member == "scoreHome") return {9, 8, 2};
    if (member == "scoreAway") return {9, 8, 0};
    return {3, 2, 0};  // period
}

}  // namespace

std::optional<GameState> first_state(const play::Playable& playable, std::uint64_t seed) {
    play::Playback playback(playable, seed, false);
    while (const auto cycle = playback.next())
        if (cycle->datagram)
            if (auto state = watch::read_datagram(*cycle->datagram).state) return state;
    return std::nullopt;
}

GameState priming_state(const std::optional<GameState>& first, const std::vector<JudgedMember>& members,
                        const ShownTexts& shown) {
    const GameState from = first.value_or(GameState{});
    GameState priming = from;
    for (const std::string_view name : kMembers) {
        const auto given = std::find_if(members.begin(), members.end(),
                                        [&](const JudgedMember& m) { return m.name == name; });
        const Format format = given != members.end() ? given->format : default_format(name);
        const std::int64_t was = member_value(from, name);
        const std::vector<std::int64_t> values = candidates(name, was);
        const auto onPage = shown.find(name);
        const auto differs = [&](bool fromFirst, bool fromPage) {
            return std::find_if(values.begin(), values.end(), [&](std::int64_t value) {
                const std::string text = formatted(format, value);
                return !(fromFirst && text == formatted(format, was)) &&
                       !(fromPage && onPage != shown.end() && text == trimmed(onPage->second));
            });
        };
        // Where no value differs from both (a flag showing the priming's text already), the page
        // must be seen to change: the priming then has the first state's text, which the first
        // datagram finds there from this run's feed.
        auto value = differs(true, true);
        if (value == values.end()) value = differs(false, true);
        if (value == values.end()) value = differs(true, false);
        set_member(priming, name, value != values.end() ? *value : values.front());
    }
    return priming;
}

std::string priming_datagram(const std::optional<GameState>& first, const std::vector<JudgedMember>& members,
                             const ShownTexts& shown) {
    return feed::state_datagram_text(priming_state(first, members, shown));
}

}  // namespace tallyvane::judge
