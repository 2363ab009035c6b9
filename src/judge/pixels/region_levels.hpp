#pragma once

#include <opencv2/core.hpp>

#include <optional>
#include <vector>

namespace tallyvane::judge::pixels {

// A region's grey levels: its background and how far its ink stands from it.
struct RegionLevels {
    double background = 0;
    double contrast = 0;  // ink minus background; negative for dark ink on a light ground
};

// The levels of a region from its pictures in many frames: the pixels split in two by Otsu's
// method, the background being the half that holds most pixels; nothing when no ink stands
// out of the background by at least minContrast grey levels.
std::optional<RegionLevels> region_levels(const std::vector<cv::Mat>& greyRegions, double minContrast = 24);

// The pixels of a grey region that are ink: nearer the ink than the background.
cv::Mat ink_mask(const cv::Mat& grey, double background, double contrast);

// The mean grey level of the region's background pixels (mask 255).
double background_level(const cv::Mat& grey, const cv::Mat& backgroundMask);

}  // namespace tallyvane::judge::pixels
