/*
 * Finds a region's background and ink levels by splitting its grey histogram with Otsu's method.
 * It also marks the ink pixels and measures the background's mean, which calibration uses to
 * separate text from ground.
 */
#include "judge/pixels/region_levels.hpp"

#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>

namespace tallyvane::judge::pixels {

std::optional<RegionLevels> region_levels(const std::vector<cv::Mat>& greyRegions, double minContrast) {
    std::array<double, 256> histogram{};
    double total = 0;
    for (const cv::Mat& grey : greyRegions)
        for (int y = 0; y < grey.rows; ++y)
            for (const std::uint8_t* p = grey.ptr<std::uint8_t>(y), *end = p + grey.cols; p != end; ++p) ++histogram[*p];
    for (double count : histogram) total += count;
    // No pixels at all, from no regions or only empty ones, give no levels.
    if (total == 0) return std::nullopt;
    // Otsu: the split that makes the two halves' means furthest apart, weighted by their sizes.
    double sumAll = 0;
    for (int level = 0; level < 256; ++level) sumAll += level * histogram[level];
    double below = 0, sumBelow = 0, bestSpread = -1;
    int split = 0;
    // A split at level puts 0..level below it; a split at 255 would leave nothing above, so the
    // loop stops before 255.
    for (int level = 0; level < 255; ++level) {
        below += histogram[level];
        sumBelow += level * histogram[level];
        const double above = total - below;
        // A region of one grey level never sets bestSpread, so it gives nothing below.
        if (below == 0 || above == 0) continue;
        const double meanGap = sumBelow / below - (sumAll - sumBelow) / above;
        if (const double spread = below * above * meanGap * meanGap; spread > bestSpread) bestSpread = spread, split = level;
    }
    if (bestSpread < 0) return std::nullopt;
    double lowCount = 0, lowSum = 0;
    for (int level = 0; level <= split; ++level) lowCount += histogram[level], lowSum += level * histogram[level];
    const double highCount = total - lowCount, highSum = sumAll - lowSum;
    const double low = lowSum / lowCount, high = highSum / highCount;
    // The larger half is the background: 900 pixels at 20 and 100 at 200 give background 20 and
    // contrast 180. Were the light pixels more, contrast would be negative.
    const RegionLevels levels = lowCount >= highCount ? RegionLevels{low, high - low} : RegionLevels{high, low - high};
    if (std::abs(levels.contrast) < minContrast) return std::nullopt;
    return levels;
}

cv::Mat ink_mask(const cv::Mat& grey, double background, double contrast) {
    cv::Mat mask;
    // The cut is halfway to the ink, 110 for background 20 and contrast 180; with negative
    // contrast the inverse marks darker pixels as ink.
    if (contrast > 0) cv::threshold(grey, mask, background + contrast / 2, 255, cv::THRESH_BINARY);
    else cv::threshold(grey, mask, background + contrast / 2, 255, cv::THRESH_BINARY_INV);
    return mask;
}

double background_level(const cv::Mat& grey, const cv::Mat& backgroundMask) {
    return cv::mean(grey, backgroundMask)[0];
}

}  // namespace tallyvane::judge::pixels
