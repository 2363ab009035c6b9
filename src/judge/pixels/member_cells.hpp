#pragma once

#include "judge/member_format.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tallyvane::judge::pixels {

// The values of a member the display is calibrated for, both ends included.
struct ValueRange {
    std::int64_t lowest = 0;
    std::int64_t highest = 0;
};

// A member read from the display's pixels: its name (one of kMembers), how the display shows
// it, and the values it is calibrated for.
struct WatchedMember {
    std::string name;
    Format format;
    ValueRange range;
};

// The range the feed gives a member where it bounds it (mainClock 1 to 1200, penalties 0 to
// 120, the flag 0 or 1). Periods and scores have no bound in the feed, so their range is the
// display's: by default one digit of period (1 to 9) and two of score (0 to 99; the home score
// starts at 2 and never falls), as boards have.
ValueRange default_range(std::string_view member);

// The nine members with their default formats and ranges.
std::vector<WatchedMember> default_watched_members();

// Whether the member is read as one picture per text (a flag's two texts, often words or a
// lamp) rather than character by character.
bool read_whole(const Format& format);

// The text a member shows for a value.
std::string member_text(const WatchedMember& member, std::int64_t value);

// What each of a member's cells shows for text: a member read whole has one cell showing the
// whole text; otherwise one character per cell, filled from the right as boards fill their
// digits, with "" for a blank cell. Nothing when the text is longer than the cells.
std::optional<std::vector<std::string>> cell_symbols(const Format& format, const std::string& text, std::size_t cells);

// The values of range a calibration chooses among: all of them, as the default ranges are small.
std::vector<std::int64_t> range_values(const ValueRange& range);

}  // namespace tallyvane::judge::pixels
