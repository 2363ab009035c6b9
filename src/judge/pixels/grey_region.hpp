#pragma once

#include <opencv2/core.hpp>

#include <optional>

namespace tallyvane::judge::pixels {

// The frame's pixels in box as 8-bit grey (frames are 8-bit grey or BGR, as a camera gives);
// nothing when box is not wholly inside the frame.
std::optional<cv::Mat> grey_region(const cv::Mat& frame, const cv::Rect& box);

}  // namespace tallyvane::judge::pixels
