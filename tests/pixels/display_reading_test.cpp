/*
 * Tests calibrated reading of each member on drawn boards of the three styles. Each style's
 * calibration is learned once and cached, and every fixture builds reading tables from it. Frames
 * drawn from seeded game states are then read member by member and compared with the texts the
 * board drew. The checks cover the found regions against the board's true boxes, reading under
 * doubled noise and shorter exposure, covered and out-of-picture regions, and unlearned
 * characters. Two more tests calibrate from given regions and from a display that shows a wrong
 * digit.
 */
#include "drawn_board.hpp"
#include "judge/pixels/region_reading.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <random>

namespace tallyvane::judge::pixels {
namespace {

using testing::BoardStyle;
using testing::DrawnBoard;

// A function-local static, built on the first call and shared by every test.
const std::vector<WatchedMember>& members() {
    static const auto all = default_watched_members();
    return all;
}

// Each style's board calibrated once, for every test of the style.
const Calibration& calibration_of(BoardStyle style) {
    // A failed calibration records one failure and caches an empty Calibration. Later tests of
    // that style then fail on its contents instead of calibrating again.
    static std::map<BoardStyle, Calibration> done;
    if (const auto found = done.find(style); found != done.end()) return found->second;
    auto learned = testing::calibrated(DrawnBoard{style}, members());
    if (auto* line = std::get_if<std::string>(&learned)) ADD_FAILURE() << *line;
    // The returned reference stays valid, because std::map does not move its elements when others
    // are inserted.
    return done[style] = std::get_if<Calibration>(&learned) ? std::get<Calibration>(learned) : Calibration{};
}

// Returns nullptr for a member with no table; the callers dereference the result directly.
const MemberTable* table_of(const std::vector<MemberTable>& tables, const std::string& member) {
    for (const MemberTable& table : tables)
        if (table.member == member) return &table;
    return nullptr;
}

// States across the members' ranges, the same every run.
std::vector<GameState> table_of_states(std::size_t count) {
    // A fixed seed, so each run draws the same sequence of states.
    std::mt19937 draw(20261215);
    const auto in = [&](ValueRange range) {
        // uniform_int_distribution includes both ends, so a range's lowest and highest values can
        // both be drawn.
        return std::uniform_int_distribution<std::int64_t>(range.lowest, range.highest)(draw);
    };
    std::vector<GameState> states;
    for (std::size_t i = 0; i < count; ++i) {
        GameState state;
        for (const WatchedMember& member : members()) {
            // Penalties are mostly not running on a real board: blank half of the time.
            const bool blank = member.name.starts_with("pen") && draw() % 2 == 0;
            state = with_member(state, member.name, blank ? 0 : in(member.range));
        }
        states.push_back(state);
    }
    return states;
}

class DisplayReading : public ::testing::TestWithParam<BoardStyle> {
protected:
    DrawnBoard board{GetParam()};
    const Calibration& calibration = calibration_of(GetParam());
    // tables is declared after calibration, so it is initialised after it; reordering the members
    // would build the tables from an unbound reference.
    std::vector<MemberTable> tables = reading_tables(calibration);
};

TEST_P(DisplayReading, FindsEachMembersRegionAroundWhatItShows) {
    ASSERT_EQ(calibration.members.size(), members().size());
    for (const MemberCalibration& member : calibration.members) {
        const cv::Rect drawn = board.member_box(member.member);
        // All of what the board draws, and not much more: the margin and the blur.
        EXPECT_EQ(member.region & drawn, drawn) << member.member;
        // Allows a margin of height / 6 + 4 on each side. At scale 1 the height is 28, so the
        // margin is 8 and the region may be at most 16 pixels wider than drawn.
        EXPECT_LE(member.region.width, drawn.width + 2 * (drawn.height / 6 + 4)) << member.member;
        // At scale 1: 28 * 4 / 3 + 8 = 37 + 8 = 45 pixels at most.
        EXPECT_LE(member.region.height, drawn.height * 4 / 3 + 8) << member.member;
        // Cell counts follow the board's modules: "8:88" for pens, "88:88" for the clock, "8" for
        // period, "88" for scores.
        EXPECT_EQ(member.cells.size(), member.whole ? 1u : std::string_view(member.member).starts_with("pen") ? 4u
                                                   : member.member == "mainClock"              ? 5u
                                                   : member.member == "period"                 ? 1u
                                                                                               : 2u)
            << member.member;
    }
}

TEST_P(DisplayReading, ReadsEveryMemberOfATableOfStatesRight) {
    // Every misread is counted, but only the first ten are reported, to keep the output short.
    std::size_t misreads = 0, reads = 0;
    unsigned seed = 1;
    for (const GameState& state : table_of_states(60)) {
        const auto texts = testing::member_texts(members(), state);
        // Pre-incrementing the seed gives each frame noise of its own.
        const cv::Mat frame = board.frame(texts, ++seed);
        for (const MemberTable& table : tables) {
            const auto read = read_member(frame, table);
            ++reads;
            // read is an optional; nothing read never equals the drawn text, so it counts as a
            // misread.
            if (read == texts.at(table.member)) continue;
            if (++misreads <= 10)
                ADD_FAILURE() << table.member << ": read \"" << read.value_or("(nothing)") << "\" for \""
                              << texts.at(table.member) << "\"";
        }
    }
    EXPECT_EQ(misreads, 0u) << "of " << reads;
}

TEST_P(DisplayReading, ReadsFramesTwiceAsNoisyAsTheCalibrationsAndALittleDarker) {
    DrawnBoard noisier = board;
    noisier.noise = 2 * board.noise;
    unsigned seed = 500;
    for (const GameState& state : table_of_states(10)) {
        const auto texts = testing::member_texts(members(), state);
        // Scaling darkens every channel by 7%, and the result stays 8-bit.
        const cv::Mat frame = noisier.frame(texts, ++seed) * 0.93;  // the camera's exposure a little shorter
        for (const MemberTable& table : tables)
            EXPECT_EQ(read_member(frame, table), texts.at(table.member)) << table.member;
    }
}

TEST_P(DisplayReading, ACoveredRegionOrOneOutOfThePictureReadsAsNothing) {
    auto texts = testing::member_texts(members(), GameState{});
    cv::Mat frame = board.frame(texts, 5);
    // A sleeve in front of the home score: a mottled grey.
    const cv::Rect sleeve = board.member_box("scoreHome") + cv::Size(30, 30) - cv::Point(15, 15);
    cv::Mat cloth(sleeve.size(), CV_8UC3);
    // Uniform noise from 60 to 160, then blurred, so the patch is grey and not a character.
    cv::RNG(9).fill(cloth, cv::RNG::UNIFORM, 60, 160);
    cv::blur(cloth, cloth, cv::Size(5, 5));
    cloth.copyTo(frame(sleeve));
    EXPECT_EQ(read_member(frame, *table_of(tables, "scoreHome")), std::nullopt);
    // scoreAway is far from the sleeve and must still read.
    EXPECT_EQ(read_member(frame, *table_of(tables, "scoreAway")), texts.at("scoreAway"));

    MemberTable outside = *table_of(tables, "scoreAway");
    // Moves the region so that half its width lies past the right edge of the frame.
    outside.region.x = frame.cols - outside.region.width / 2;
    EXPECT_EQ(read_member(frame, outside), std::nullopt);
}

TEST_P(DisplayReading, AWrongCharacterNeverReadsAsTheExpectedOne) {
    GameState state;
    state.scoreAway = 37;
    state.mainClock = 754;  // "12:34"
    auto texts = testing::member_texts(members(), state);
    texts["scoreAway"] = "38";     // a digit the display had no business showing
    texts["mainClock"] = "12:E4";  // a character it never learned
    const cv::Mat frame = board.frame(texts, 11);
    // The reading reports what is shown and not the state's value, so a learned digit reads as
    // itself.
    EXPECT_EQ(read_member(frame, *table_of(tables, "scoreAway")), "38");
    // Only the unlearned cell becomes '?'; the other cells still read.
    EXPECT_EQ(read_member(frame, *table_of(tables, "mainClock")), "12:?4");
}

INSTANTIATE_TEST_SUITE_P(Boards, DisplayReading,
                         ::testing::Values(BoardStyle::sevenSegment, BoardStyle::dotMatrix, BoardStyle::type),
                         [](const auto& info) {
                             // Style names contain spaces, which are removed so the name can be
                             // used as a test parameter name.
                             std::string name = testing::style_name(info.param);
                             std::erase(name, ' ');
                             return name;
                         });

TEST(DisplayCalibration, GivenRegionsReadAsFoundOnes) {
    const DrawnBoard board{BoardStyle::sevenSegment};
    std::vector<GivenRegion> given;
    for (const WatchedMember& member : members())
        given.push_back({member.name, board.member_box(member.name) + cv::Size(16, 16) - cv::Point(8, 8)});
    const auto learned = testing::calibrated(board, members(), given);
    ASSERT_TRUE(std::holds_alternative<Calibration>(learned)) << std::get<std::string>(learned);
    // The given box is kept as the region rather than replaced by a found one; only the first
    // member is checked.
    EXPECT_EQ(std::get<Calibration>(learned).members[0].region, given[0].box);
    const auto tables = reading_tables(std::get<Calibration>(learned));
    for (const GameState& state : table_of_states(10)) {
        const auto texts = testing::member_texts(members(), state);
        const cv::Mat frame = board.frame(texts, 77);
        for (const MemberTable& table : tables) EXPECT_EQ(read_member(frame, table), texts.at(table.member)) << table.member;
    }
}

TEST(DisplayCalibration, ADisplayWrongDuringCalibrationStopsItWithTheMemberAndCharacters) {
    // The home score's last digit shows "8" where it must show "9".
    const auto eightForNine = [](std::map<std::string, std::string>& texts) {
        std::string& score = texts["scoreHome"];
        // Only a text ending in '9' is changed, so the faulty digit appears only in some steps.
        if (!score.empty() && score.back() == '9') score.back() = '8';
    };
    for (const BoardStyle style : {BoardStyle::sevenSegment, BoardStyle::type}) {
        // No given regions; eightForNine is applied to each step's texts before drawing.
        const auto learned = testing::calibrated(DrawnBoard{style}, members(), {}, eightForNine);
        ASSERT_TRUE(std::holds_alternative<std::string>(learned)) << testing::style_name(style);
        EXPECT_EQ(std::get<std::string>(learned), "scoreHome: the same picture shows both '8' and '9' (character 2 of 2)")
            << testing::style_name(style);
    }
    // A member that never changes on the display has no region to find.
    const auto stuck = [](std::map<std::string, std::string>& texts) { texts.insert_or_assign("period", std::string(1, '1')); };
    EXPECT_EQ(std::get<std::string>(testing::calibrated(DrawnBoard{}, members(), {}, stuck)),
              "period: nothing changed on the display when it changed");
}

}  // namespace
}  // namespace tallyvane::judge::pixels
