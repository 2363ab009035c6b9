/*
 * Turns members of the feed's state datagram into the text a display shows for them. member_value
 * reads a member through the feed::kStateMembers table, and read_format or default_format picks a
 * Format for it. formatted then renders a value with that Format. Boolean texts go through
 * trimmed, the same trimming the page's texts get, so an expected text and a shown text compare
 * alike.
 */
#include "judge/member_format.hpp"

#include "feed/datagram_json.hpp"
#include "feed/state_datagram.hpp"

#include <algorithm>
#include <cstdio>

namespace tallyvane::judge {
namespace {

// "m:ss" with at least minuteDigits digits of minutes; the magnitude is unsigned so that the
// lowest 64-bit value has one too.
std::string clock_text(std::int64_t value, int minuteDigits) {
    // Negating in unsigned arithmetic wraps rather than overflows: for the lowest int64 value, 0 -
    // 2^63 as uint64 is 2^63. For -65 the magnitude is 65, giving 1 minute and 5 seconds.
    const std::uint64_t magnitude =
        value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    char text[32];
    // The sign goes before the zero padding, so -65 with two minute digits gives "-01:05", not
    // "0-1:05". The largest magnitude needs 18 minute digits, so sign, colon, seconds and
    // terminator fit in 32 bytes.
    std::snprintf(text, sizeof text, "%s%0*llu:%02llu", value < 0 ? "-" : "", minuteDigits,
                  static_cast<unsigned long long>(magnitude / 60), static_cast<unsigned long long>(magnitude % 60));
    return text;
}

Format plain(Format::Kind kind) { return Format{kind, "", ""}; }

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

// A linear search over the datagram's names, compared as exact bytes.
bool is_member(std::string_view name) { return std::find(kMembers.begin(), kMembers.end(), name) != kMembers.end(); }

std::int64_t member_value(const GameState& state, std::string_view name) {
    for (const feed::StateMember& member : feed::kStateMembers) {
        if (member.key != name) continue;
        // An entry without an integer pointer is read as mainClockIsRunning, 1 or 0.
        return member.integer ? state.*member.integer : (state.mainClockIsRunning ? 1 : 0);
    }
    // An unknown name reads as 0, which cannot be told apart from a member whose value is 0.
    return 0;
}

std::variant<Format, std::string> read_format(std::string_view text) {
    using Kind = Format::Kind;
    if (text == "number") return plain(Kind::number);
    if (text == "m:ss") return plain(Kind::m_ss);
    if (text == "mm:ss") return plain(Kind::mm_ss);
    if (text == "blank0-m:ss") return plain(Kind::blank0_m_ss);
    constexpr std::string_view kBool = "bool:";
    if (text.starts_with(kBool)) {
        const std::string_view texts = text.substr(kBool.size());
        // The split is at the first slash, so "bool:a/b/c" gives whenTrue "a" and whenFalse "b/c",
        // and "bool:/" gives two empty texts. "bool:x" without a slash falls through to the error
        // text.
        if (const std::size_t slash = texts.find('/'); slash != std::string_view::npos)
            return Format{Kind::boolean, std::string(texts.substr(0, slash)), std::string(texts.substr(slash + 1))};
    }
    // The offending text is quoted by feed::json_quoted, so an empty or odd text stays visible in
    // the message.
    return feed::json_quoted(text) + " is not number, m:ss, mm:ss, blank0-m:ss or bool:TRUE/FALSE";
}

Format default_format(std::string_view member) {
    using Kind = Format::Kind;
    if (member == "mainClock") return plain(Kind::m_ss);
    // Any member name starting with "pen" counts as a penalty here.
    if (member.starts_with("pen")) return plain(Kind::blank0_m_ss);
    if (member == "mainClockIsRunning") return Format{Kind::boolean, "running", "stopped"};
    return plain(Kind::number);
}

std::string formatted(const Format& format, std::int64_t value) {
    switch (format.kind) {
    case Format::Kind::number: return std::to_string(value);
    case Format::Kind::m_ss: return clock_text(value, 1);
    case Format::Kind::mm_ss: return clock_text(value, 2);
    // 0 gives "" and 65 gives "1:05".
    case Format::Kind::blank0_m_ss: return value == 0 ? "" : clock_text(value, 1);
    // The texts are trimmed here, so "bool: running /stopped" shows "running" for 1.
    case Format::Kind::boolean: return trimmed(value != 0 ? format.whenTrue : format.whenFalse);
    }
    // Reached only when kind holds a value outside the enumerators.
    return std::to_string(value);
}

std::string trimmed(std::string_view text) {
    // The UTF-8 bytes of U+00A0.
    constexpr std::string_view kNoBreakSpace = "\xC2\xA0";
    for (;;) {
        // Removing one unit per pass and testing both kinds each time strips mixed runs such as "
        // \xC2\xA0\t" before the text.
        if (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
        else if (text.starts_with(kNoBreakSpace)) text.remove_prefix(kNoBreakSpace.size());
        else break;
    }
    for (;;) {
        if (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
        else if (text.ends_with(kNoBreakSpace)) text.remove_suffix(kNoBreakSpace.size());
        else break;
    }
    return std::string(text);
}

}  // namespace tallyvane::judge
