#pragma once

#include <opencv2/core.hpp>

#include <cstddef>

namespace tallyvane::judge::pixels {

// Cells are compared at most kMatchHeight pixels tall: a character is told from another by
// its strokes, not by the camera's resolution, and a 1080p camera's cells would cost ten times
// as much at full size.
inline constexpr int kMatchHeight = 24;

// The size a cell of size cell is compared at: scaled down to kMatchHeight, never up.
cv::Size match_size(const cv::Size& cell);

// A grey cell at its match size (averaged over each pixel's area when scaled down).
cv::Mat match_picture(const cv::Mat& greyCell);

// A grey picture as ink: 0 where it shows the background, 1 where it shows the ink (32-bit float).
cv::Mat inkness(const cv::Mat& grey, double background, double contrast);

// How alike two ink pictures of the same size are: 1 less their mean squared difference in
// ink, so 1 for the same picture, 0 for a picture that is ink wherever the other is
// background. The difference is measured in the region's own contrast, learned once, not
// normalised away cell by cell as a zero-mean correlation would: that forgives brightness, so a
// blank seven-segment cell whose dark segments show faintly would correlate fully with "8", and
// two blank cells would not compare at all. Nor is it weighed by the pictures' ink: a
// one-segment difference counts as much beside a blank as beside an "8".
double picture_score(const float* a, const float* b, std::size_t count);
double picture_score(const cv::Mat& a, const cv::Mat& b);

}  // namespace tallyvane::judge::pixels
