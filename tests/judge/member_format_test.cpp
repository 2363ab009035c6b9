/*
 * Checks the member-format helpers against fixed tables: `read_format` turning a format name into
 * a `Format` or an error text, `formatted` turning a value into display text, `default_format`
 * picking each member's format, `is_member` and `member_value` reading one field of a `GameState`
 * by name, and `trimmed` stripping the ends of a page's text. Each test loops over a case table
 * and streams the case into failure messages, so a failing row names itself.
 */
#include "judge/member_format.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tallyvane::judge {
namespace {

using Kind = Format::Kind;

TEST(ReadFormat, ReadsEveryForm) {
    const struct {
        std::string_view text;
        Format format;
    } cases[] = {
        {"number", {Kind::number, "", ""}},
        {"m:ss", {Kind::m_ss, "", ""}},
        {"mm:ss", {Kind::mm_ss, "", ""}},
        {"blank0-m:ss", {Kind::blank0_m_ss, "", ""}},
        {"bool:running/stopped", {Kind::boolean, "running", "stopped"}},
        {"bool:/", {Kind::boolean, "", ""}},
        {"bool:on/", {Kind::boolean, "on", ""}},
        // The true text holds no "/", so the first one splits them.
        {"bool:a/b/c", {Kind::boolean, "a", "b/c"}},
    };
    for (const auto& c : cases) {
        const auto read = read_format(c.text);
        ASSERT_TRUE(std::holds_alternative<Format>(read)) << c.text;
        EXPECT_EQ(std::get<Format>(read), c.format) << c.text;
    }
}

TEST(ReadFormat, NamesWhatIsWrong) {
    // Near-misses fail: wrong case, a trailing space, a `bool` without its `/` split, and an extra
    // colon each give the one fixed message.
    for (const std::string_view text : {"", "Number", "m:s", "number ", "bool", "bool:running", "mm:ss:"}) {
        const auto read = read_format(text);
        ASSERT_TRUE(std::holds_alternative<std::string>(read)) << text;
        // The expected message opens with the input wrapped in plain double quotes; the newline
        // case below adds escaping.
        const std::string quoted = std::string(1, '"').append(text).append(1, '"');
        EXPECT_EQ(std::get<std::string>(read), quoted + " is not number, m:ss, mm:ss, blank0-m:ss or bool:TRUE/FALSE");
    }
    // A control character is quoted so that it prints as one plain line.
    EXPECT_EQ(std::get<std::string>(read_format("x\ny")),
              "\"x\\ny\" is not number, m:ss, mm:ss, blank0-m:ss or bool:TRUE/FALSE");
}

TEST(Formatted, ShowsValuesAsTheFormatSays) {
    const Format number{Kind::number, "", ""};
    const Format mss{Kind::m_ss, "", ""};
    const Format mmss{Kind::mm_ss, "", ""};
    const Format blank0{Kind::blank0_m_ss, "", ""};
    const Format running{Kind::boolean, "running", "stopped"};
    // Both texts carry spaces, a newline and a UTF-8 no-break space, yet the cases expect `on` and
    // `off`, so the boolean texts are trimmed before they are shown.
    const Format spaced{Kind::boolean, " on\n", "\xC2\xA0off "};
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    // Seconds become minutes and two-digit seconds: 65 gives 1 and 5, so `1:05`. The minimum int64
    // gives 153722867280912930 minutes and 8 seconds, so negating the value must not overflow.
    const struct {
        const Format& format;
        std::int64_t value;
        std::string_view text;
    } cases[] = {
        {number, 1200, "1200"},   {number, 0, "0"},         {number, -3, "-3"},
        {mss, 1200, "20:00"},     {mss, 65, "1:05"},        {mss, 5, "0:05"},
        {mss, 0, "0:00"},         {mss, -5, "-0:05"},       {mss, -65, "-1:05"},
        {mss, 6000, "100:00"},    {mss, lowest, "-153722867280912930:08"},
        {mmss, 1200, "20:00"},    {mmss, 65, "01:05"},      {mmss, 5, "00:05"},
        {mmss, -5, "-00:05"},     {mmss, 6000, "100:00"},
        {blank0, 0, ""},          {blank0, 120, "2:00"},    {blank0, 5, "0:05"},
        {blank0, -5, "-0:05"},
        {running, 1, "running"},  {running, 0, "stopped"},  {running, -1, "running"},
        {spaced, 1, "on"},        {spaced, 0, "off"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatted(c.format, c.value), c.text) << c.value;
}

// A minus sign comes before the minutes. `mm:ss` pads minutes only to two digits, so 6000 still
// shows `100:00`, and `blank0` is empty only at exactly 0.
TEST(DefaultFormat, IsHowTheReferenceDisplayShowsEachMember) {
    EXPECT_EQ(default_format("mainClock"), (Format{Kind::m_ss, "", ""}));
    // The true text shows for any nonzero value, including -1.
    EXPECT_EQ(default_format("mainClockIsRunning"), (Format{Kind::boolean, "running", "stopped"}));
    for (const std::string_view pen : {"penAway1", "penAway2", "penHome1", "penHome2"})
        EXPECT_EQ(default_format(pen), (Format{Kind::blank0_m_ss, "", ""})) << pen;
    for (const std::string_view plain : {"period", "scoreAway", "scoreHome"})
        EXPECT_EQ(default_format(plain), (Format{Kind::number, "", ""})) << plain;
}

TEST(MemberValue, ReadsEachMemberOfTheState) {
    // The aggregate's field order follows from the table below: clock, home score, away score,
    // period, home then away penalties, and the running flag last.
    const GameState state{-61, 7, 3, 4, 118, 2, 119, 1, true};
    const std::pair<std::string_view, std::int64_t> expected[] = {
        {"mainClock", -61}, {"mainClockIsRunning", 1}, {"penAway1", 119}, {"penAway2", 1}, {"penHome1", 118},
        {"penHome2", 2},    {"period", 4},             {"scoreAway", 3},  {"scoreHome", 7},
    };
    for (const auto& [name, value] : expected) {
        EXPECT_TRUE(is_member(name));
        EXPECT_EQ(member_value(state, name), value) << name;
    }
    // A default state's flag is false and reads as 0.
    EXPECT_EQ(member_value(GameState{}, "mainClockIsRunning"), 0);
    for (const std::string_view other : {"", "mainclock", "scoreHome ", "state"}) EXPECT_FALSE(is_member(other)) << other;
}

TEST(Trimmed, DropsWhitespaceAndNoBreakSpacesAroundTheText) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"  3 ", "3"},
        {"\n\t20:00\r\n", "20:00"},
        {"\xC2\xA0" "3\xC2\xA0", "3"},
        {" \xC2\xA0\n\xC2\xA0" "2:00 \xC2\xA0", "2:00"},
        {" a b ", "a b"},
        {"1\xC2\xA0" "2", "1\xC2\xA0" "2"},  // inside the text it stays
        {"", ""},
        {" \n\xC2\xA0", ""},
        {"\xC3\xA0", "\xC3\xA0"},  // a letter whose last byte is that of a no-break space
        {"3\xC2", "3\xC2"},
    };
    // Only ASCII whitespace and whole C2 A0 pairs are cut from the ends. A lone C2, or the A0
    // ending another letter, stays.
    for (const auto& [text, expected] : cases) EXPECT_EQ(trimmed(text), expected) << text;
}

}  // namespace
}  // namespace tallyvane::judge
