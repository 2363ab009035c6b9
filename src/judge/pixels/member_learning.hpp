#pragma once

#include "judge/pixels/calibration.hpp"
#include "judge/pixels/member_cells.hpp"

#include <opencv2/core.hpp>

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

namespace tallyvane::judge::pixels {

// One calibration frame and the text the member had to show in it.
struct ShownText {
    const cv::Mat* frame;
    std::string text;
};

// What the member's region teaches over the calibration's frames: its levels, its cells
// (cellCount characters, or one for a member read whole), a picture of each symbol each cell
// showed, and the least score a cell must reach to read as one of them, learned from how much
// the frames of the same symbol differed. Or the line that stops the calibration: a region that
// shows no text, cells that cannot be told apart, or a picture that would have to be two
// different symbols ("scoreHome: the same picture shows both '8' and '9' (character 2 of 2)"):
// a display that is wrong during calibration cannot teach the judge its mistake.
std::variant<MemberCalibration, std::string> learn_member(const WatchedMember& member, std::size_t cellCount,
                                                          const cv::Rect& region, const std::vector<ShownText>& shown);

// How a symbol is named in a line: 'X', or blank.
std::string symbol_name(const std::string& symbol);

}  // namespace tallyvane::judge::pixels
