#pragma once

#include <opencv2/core.hpp>

#include <optional>
#include <vector>

namespace tallyvane::judge::pixels {

// A member's region: the box of the pixels that changed when it alone changed (changed_box of
// the frames before and after, each taken once the display stood still; a stable camera needs
// no more), widened to the pixels near it that changed anywhere in the calibration's frames,
// with a margin of background around it. The widening takes in what the one change left
// dark: a seven-segment "1" lights only one side of its cell, and the leading digit of a clock
// that shows "2" at the start and "1" after the change lights its left side only later. Near
// is within two thirds of the box's height to the sides and a quarter of it above and below:
// a character's width, and less than the gap between two rows of a board.
cv::Rect member_region(const cv::Rect& changed, const std::vector<cv::Mat>& frames);

}  // namespace tallyvane::judge::pixels
