#pragma once

#include <opencv2/core.hpp>

namespace tallyvane::judge::pixels {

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
