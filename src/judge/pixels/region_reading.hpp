#pragma once

#include "judge/pixels/calibration.hpp"

#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tallyvane::judge::pixels {

// A member's learned pictures made ready for reading: as ink, row after row; and a few hundred of its background pixels, where each frame's background is
// measured without converting the whole region.
struct CellTable {
    cv::Rect box;
    std::vector<std::string> symbols;
    std::vector<std::vector<float>> inks;
};

struct MemberTable {
    std::string member;
    bool whole = false;
    cv::Rect region;
    std::vector<cv::Point> backgroundPoints;  // in the region
    double background = 0;
    double contrast = 0;
    double threshold = 0;
    std::vector<CellTable> cells;
};

MemberTable member_table(const MemberCalibration& calibration);
std::vector<MemberTable> reading_tables(const Calibration& calibration);

// The text the member's region shows in frame: each cell as the one learned picture it
// matches (reaches the threshold with), a blank cell as a space, the text trimmed as texts are
// compared; "?" for a cell that matches none or more than one. Nothing when the
// region cannot be read at all: outside the frame, or its background no longer the one the
// calibration saw (covered).
std::optional<std::string> read_member(const cv::Mat& frame, const MemberTable& table);

}  // namespace tallyvane::judge::pixels
