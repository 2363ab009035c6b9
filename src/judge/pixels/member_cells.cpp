/*
 * Gives the watched members their default formats and ranges, and turns a member's text into what
 * each of its cells shows, so calibration knows which symbol each cell holds for a value.
 */
#include "judge/pixels/member_cells.hpp"

#include "game_state.hpp"

namespace tallyvane::judge::pixels {

ValueRange default_range(std::string_view member) {
    if (member == "mainClock") return {1, kPeriodLength};
    if (member.starts_with("pen")) return {0, kPenaltyLength};
    if (member == "mainClockIsRunning") return {0, 1};
    if (member == "period") return {1, 9};
    if (member == "scoreHome") return {2, 99};
    return {0, 99};
}

std::vector<WatchedMember> default_watched_members() {
    std::vector<WatchedMember> members;
    // One entry per name in kMembers, in that order.
    for (std::string_view name : kMembers) members.push_back({std::string(name), default_format(name), default_range(name)});
    return members;
}

bool read_whole(const Format& format) { return format.kind == Format::Kind::boolean; }

std::string member_text(const WatchedMember& member, std::int64_t value) { return formatted(member.format, value); }

std::optional<std::vector<std::string>> cell_symbols(const Format& format, const std::string& text, std::size_t cells) {
    if (read_whole(format)) {
        // A member read whole is a single picture, so it needs exactly one cell.
        if (cells != 1) return std::nullopt;
        return std::vector<std::string>{text};
    }
    if (text.size() > cells) return std::nullopt;
    // Right-aligned: "7" in three cells gives {"", "", "7"}, the leading cells blank.
    std::vector<std::string> symbols(cells - text.size());
    for (char c : text) symbols.emplace_back(1, c);
    return symbols;
}

std::vector<std::int64_t> range_values(const ValueRange& range) {
    std::vector<std::int64_t> values;
    // Both ends are included, so {1, 3} gives 1, 2, 3; a range whose lowest is above its highest
    // gives no values.
    for (std::int64_t v = range.lowest; v <= range.highest; ++v) values.push_back(v);
    return values;
}

}  // namespace tallyvane::judge::pixels
