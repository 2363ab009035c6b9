#pragma once

#include <opencv2/core.hpp>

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

// How alike two ink pictures of the same size are: a correlation normalised by both pictures'
// energy, 1 for the same picture, falling towards 0 as they differ and below it as they
// oppose. Unlike the zero-mean correlation it does not forgive a difference in brightness: a
// blank seven-segment cell whose dark segments show faintly is not an "8". The floor (in ink
// squared per pixel) makes two blank cells alike rather than undefined.
double picture_score(const cv::Mat& a, const cv::Mat& b, double energyA, double energyB);
inline double picture_score(const cv::Mat& a, const cv::Mat& b) { return picture_score(a, b, a.dot(a), b.dot(b)); }

inline constexpr double kBlankFloor = 0.05;

}  // namespace tallyvane::judge::pixels
