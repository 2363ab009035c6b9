/*
 * Tests changed_box, which compares two frames of one size and boxes what differs between them,
 * but gives nothing when only noise or a single hot pixel differs. It also tests the base64
 * encoder and decoder on round trips, a known encoding and malformed input.
 */
#include "judge/pixels/base64.hpp"
#include "judge/pixels/changed_box.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace tallyvane::judge::pixels {
namespace {

cv::Mat noisy_ground(unsigned seed) {
    cv::Mat frame(120, 160, CV_8UC3, cv::Scalar(20, 20, 20));
    cv::Mat grain(frame.size(), CV_8UC3);
    cv::RNG(seed).fill(grain, cv::RNG::NORMAL, 0, 6);  // half of it clipped at 0: a harsh noise
    // Each seed gives its own noise on the same ground, so two grounds differ by noise alone.
    return frame + grain;
}

TEST(ChangedBox, IgnoresNoiseAndSpecksAndBoxesWhatChanged) {
    const cv::Mat before = noisy_ground(1);
    EXPECT_FALSE(changed_box(before, noisy_ground(2)));

    cv::Mat speck = noisy_ground(3);
    speck.at<cv::Vec3b>(10, 10) = cv::Vec3b(255, 255, 255);  // a hot pixel
    EXPECT_FALSE(changed_box(before, speck));

    cv::Mat lit = speck.clone();
    cv::rectangle(lit, cv::Rect(40, 30, 12, 20), cv::Scalar(0, 170, 255), cv::FILLED);
    cv::rectangle(lit, cv::Rect(70, 32, 12, 20), cv::Scalar(0, 170, 255), cv::FILLED);
    // Two rectangles 18 pixels apart; the box must cover both, from x 40 to 82 (70 + 12) and from
    // y 30 to 52 (32 + 20).
    const auto box = changed_box(before, lit);
    ASSERT_TRUE(box);
    // Both parts, give or take the smoothing's pixel.
    EXPECT_NEAR(box->x, 40, 1);
    EXPECT_NEAR(box->y, 30, 1);
    EXPECT_NEAR(box->br().x, 82, 1);
    EXPECT_NEAR(box->br().y, 52, 1);

    // The 60x80 picture is left uninitialised; only its size, not its content, decides the result.
    EXPECT_FALSE(changed_box(before, cv::Mat(60, 80, CV_8UC3)));  // not the same picture size
}

TEST(Base64, RoundTripsAndRefusesWhatIsNotBase64) {
    // Lengths 0 to 4 cover all three padding cases (none, "==", "="); {255, 0, 16} covers high and
    // zero bytes.
    const std::vector<std::vector<std::uint8_t>> cases{{}, {'a'}, {'a', 'b'}, {'a', 'b', 'c'}, {'a', 'b', 'c', 'd'}, {255, 0, 16}};
    for (const auto& bytes : cases) EXPECT_EQ(base64_decoded(base64_encoded(bytes)), bytes) << bytes.size();
    // Two bytes give three characters and one '='.
    EXPECT_EQ(base64_encoded({'M', 'a'}), "TWE=");
    // In order: padding missing, '=' in the middle, a character outside the alphabet, a leading
    // '='.
    for (const char* bad : {"TWE", "TW=E", "T*E=", "=WE="}) EXPECT_FALSE(base64_decoded(bad)) << bad;
}

}  // namespace
}  // namespace tallyvane::judge::pixels
