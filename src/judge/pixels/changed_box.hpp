#pragma once

#include <opencv2/core.hpp>

#include <optional>

namespace tallyvane::judge::pixels {

// The pixels (255) that differ between two pictures of the same size by more than a camera's
// noise, single pixels and specks smaller than minArea pixels left out; empty when the sizes
// differ.
cv::Mat changed_pixels(const cv::Mat& before, const cv::Mat& after, int minArea = 12);

// The box around the pixels that differ between two frames of the same size by more than a
// camera's noise, single pixels and specks smaller than minArea pixels left out; nothing when
// no such pixels are left.
std::optional<cv::Rect> changed_box(const cv::Mat& before, const cv::Mat& after, int minArea = 12);

// box grown by margin pixels on each side, kept inside a frame of size.
cv::Rect grown(const cv::Rect& box, int margin, const cv::Size& size);

}  // namespace tallyvane::judge::pixels
