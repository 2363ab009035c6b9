/*
 * Checks the calibration file format on a board calibrated from drawn frames. The first test
 * writes a learned calibration to JSON, reads it back and writes it again, and expects the same
 * text. It then reads a new frame through reading tables built from both the original and the
 * reloaded calibration, expects the same member texts from each, and checks that the annotated PNG
 * decodes to a picture that differs from the frame. The second test damages one field of a good
 * file at a time and checks the one-line message that read_calibration_json returns.
 */
#include "drawn_board.hpp"
#include "judge/pixels/calibration_file.hpp"
#include "judge/pixels/region_reading.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

namespace tallyvane::judge::pixels {
namespace {

using testing::DrawnBoard;

TEST(CalibrationFile, RoundTripsAndReadsAsTheCalibrationItWasWrittenFrom) {
    const DrawnBoard board{testing::BoardStyle::dotMatrix};
    const auto members = default_watched_members();
    const auto learned = testing::calibrated(board, members);
    // The streamed message is only evaluated when the assertion fails, which is when the variant
    // holds the error string, so std::get cannot throw here.
    ASSERT_TRUE(std::holds_alternative<Calibration>(learned)) << std::get<std::string>(learned);
    const Calibration& calibration = std::get<Calibration>(learned);

    const std::string text = calibration_json(calibration);
    const auto read = read_calibration_json(text);
    ASSERT_TRUE(std::holds_alternative<Calibration>(read)) << std::get<std::string>(read);
    // Comparing the rewritten text, not the structures, makes the round trip exact: any field lost
    // or changed on reading gives a different string.
    EXPECT_EQ(calibration_json(std::get<Calibration>(read)), text);

    GameState state;
    // Values away from the default state, so the frame differs from the plan's base step.
    state.mainClock = 61;
    state.penAway2 = 119;
    const auto texts = testing::member_texts(members, state);
    const cv::Mat frame = board.frame(texts, 3);
    // The loop indexes both table lists with the same m, so it relies on both listing the members
    // in the same order.
    const auto before = reading_tables(calibration), after = reading_tables(std::get<Calibration>(read));
    for (std::size_t m = 0; m < before.size(); ++m) {
        // Reloaded tables must read what the board drew, and must agree with the original tables
        // on the same frame.
        EXPECT_EQ(read_member(frame, after[m]), texts.at(after[m].member));
        EXPECT_EQ(read_member(frame, after[m]), read_member(frame, before[m]));
    }

    const cv::Mat annotated = cv::imdecode(annotated_png(frame, calibration), cv::IMREAD_COLOR);
    EXPECT_EQ(annotated.size(), frame.size());
    // NORM_INF is the largest difference of any pixel and channel, so it is non-zero as soon as
    // one pixel was drawn over.
    EXPECT_NE(cv::norm(annotated, frame, cv::NORM_INF), 0);  // something drawn
}

TEST(CalibrationFile, SaysWhatIsWrongWithAFileInOneLine) {
    const auto learned = testing::calibrated(DrawnBoard{}, default_watched_members());
    ASSERT_TRUE(std::holds_alternative<Calibration>(learned));
    const nlohmann::json good = nlohmann::json::parse(calibration_json(std::get<Calibration>(learned)));
    // Copies the good file, applies one change, and returns the error line. If the damaged file
    // still reads, it returns "(read)", so a missing error shows up as a string mismatch.
    const auto broken = [&](const std::function<void(nlohmann::json&)>& change) {
        nlohmann::json file = good;
        change(file);
        const auto read = read_calibration_json(file.dump());
        return std::holds_alternative<std::string>(read) ? std::get<std::string>(read) : "(read)";
    };
    // rfind with position 0 equals 0 only when the message starts with the prefix, whatever parser
    // wording follows it.
    EXPECT_EQ(std::get<std::string>(read_calibration_json("{")).rfind("not a calibration file: ", 0), 0u);
    EXPECT_EQ(broken([](auto& f) { f["version"] = 2; }), "not a calibration file of this version");
    EXPECT_EQ(broken([](auto& f) { f["members"][0]["member"] = "clock"; }),
              "not a calibration file: \"clock\" is not a member of the feed");
    // Changing one number of the first cell's box makes it disagree with the stored picture's
    // size.
    EXPECT_EQ(broken([](auto& f) { f["members"][0]["cells"][0]["box"][2] = 3; }),
              "not a calibration file: a picture is not the size of its box");
    EXPECT_EQ(broken([](auto& f) { f["members"][0]["cells"][0]["pictures"][0]["png"] = "AAAA"; }),
              "not a calibration file: a picture is not PNG");
    EXPECT_EQ(broken([](auto& f) { f["members"][0]["region"] = {0, 0, 0, 5}; }),
              "not a calibration file: a box is empty or outside the picture");
}

}  // namespace
}  // namespace tallyvane::judge::pixels
