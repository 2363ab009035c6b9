#pragma once

#include "feed/state_datagram.hpp"
#include "game_state.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tallyvane::judge {

// The feed's members' names, in the datagram's order.
inline constexpr auto kMembers = [] {
    std::array<std::string_view, feed::kStateMembers.size()> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = feed::kStateMembers[i].key;
    return names;
}();

// Whether name is one of kMembers.
bool is_member(std::string_view name);

// A member's value in the state; mainClockIsRunning is 1 or 0. name must be one of kMembers.
std::int64_t member_value(const GameState& state, std::string_view name);

// How a display shows a member's value as text.
struct Format {
    enum class Kind {
        number,      // the integer as the datagram has it: "-3", "1200"
        m_ss,        // "20:00", "1:05", "0:05", "-0:05"
        mm_ss,       // "20:00", "01:05", "00:05", "-00:05"
        blank0_m_ss, // "" for 0, else as m_ss
        boolean,     // whenTrue for any value but 0, else whenFalse
    };
    Kind kind = Kind::number;
    std::string whenTrue;   // boolean only
    std::string whenFalse;  // boolean only

    friend bool operator==(const Format&, const Format&) = default;
};

// Reads "number", "m:ss", "mm:ss", "blank0-m:ss" or "bool:TEXT_TRUE/TEXT_FALSE" (TEXT_TRUE
// holds no "/"; either text may be empty); gives the format, or what is wrong with the text
// in a few words ("\"x\" is not number, m:ss, mm:ss, blank0-m:ss or bool:TRUE/FALSE").
std::variant<Format, std::string> read_format(std::string_view text);

// As the bridge's reference display shows each member: m:ss for mainClock, blank0-m:ss for
// the four penalties, bool:running/stopped for mainClockIsRunning, number for the rest.
Format default_format(std::string_view member);

// The text format gives value, whitespace-trimmed as texts are compared.
std::string formatted(const Format& format, std::int64_t value);

// text without the whitespace around it (ASCII whitespace and U+00A0 no-break space, as a
// page's visible text may hold them): texts are compared so.
std::string trimmed(std::string_view text);

}  // namespace tallyvane::judge
