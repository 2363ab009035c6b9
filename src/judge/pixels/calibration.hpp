#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace tallyvane::judge::pixels {

// A picture of a cell as the calibration saw it, against the symbol it showed ("" for blank).
struct LearnedPicture {
    std::string symbol;
    cv::Mat picture;  // 8-bit grey, at the cell's match size (cell_score.hpp)
};

struct Cell {
    cv::Rect box;  // in the region
    std::vector<LearnedPicture> pictures;
};

// What the calibration learned about one member's region.
struct MemberCalibration {
    std::string member;
    bool whole = false;  // read as one picture per text, not character by character
    cv::Rect region;     // in the frame
    // The region's pixels that showed no ink in any calibration frame: where each frame's
    // background is measured. 8-bit, 255 for background, the region's size.
    cv::Mat backgroundMask;
    double background = 0;  // grey level of the background
    double contrast = 0;    // ink minus background: negative for dark text on a light ground
    double threshold = 0;   // the least score a cell must reach to read as a learned picture
    std::vector<Cell> cells;  // left to right
};

struct Calibration {
    std::vector<MemberCalibration> members;
};

}  // namespace tallyvane::judge::pixels
