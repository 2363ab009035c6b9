#pragma once

#include "judge/pixels/calibration.hpp"
#include "judge/pixels/calibration_plan.hpp"

#include <opencv2/core.hpp>

#include <string>
#include <variant>
#include <vector>

namespace tallyvane::judge::pixels {

// A region given by the tester (--region MEMBER=X,Y,W,H) instead of found.
struct GivenRegion {
    std::string member;
    cv::Rect box;
};

// Learns every member from the frames of the plan's steps, one frame per step, each taken once
// the display stood still: the regions not given are found from the region steps, and every
// frame teaches each member's cells the symbols it had to show. Or the one line that stops
// the calibration.
std::variant<Calibration, std::string> calibrate(const std::vector<WatchedMember>& members, const CalibrationPlan& plan,
                                                 const std::vector<cv::Mat>& regionFrames,
                                                 const std::vector<cv::Mat>& characterFrames,
                                                 const std::vector<GivenRegion>& given = {});

}  // namespace tallyvane::judge::pixels
