#pragma once

#include "game_state.hpp"
#include "judge/pixels/calibrate.hpp"
#include "judge/pixels/member_cells.hpp"

#include <opencv2/core.hpp>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tallyvane::judge::pixels::testing {

// How a test board shows its characters.
enum class BoardStyle {
    sevenSegment,  // amber segments on black, the dark segments faintly visible
    dotMatrix,     // a 5x7 grid of round green lamps, the dark ones faintly visible
    type,          // black Hershey type on a light ground (dark ink: the contrast is negative)
};

const char* style_name(BoardStyle style);

// A scoreboard drawn as a camera would see it: the nine members at fixed places (each number
// right-aligned in its cells, the flag as a word), shifted by a fraction of a pixel, blurred a
// little, with noise of its own in every frame (seeded). scale 1 draws a 640x360 picture,
// scale 3 a 1920x1080 one.
struct DrawnBoard {
    BoardStyle style = BoardStyle::sevenSegment;
    int scale = 1;
    double noise = 4;  // grey levels, standard deviation
    cv::Point2d offset{2.4, 1.6};

    cv::Size size() const { return {640 * scale, 360 * scale}; }
    // The frame showing texts (member name -> text); members not named show nothing.
    cv::Mat frame(const std::map<std::string, std::string>& texts, unsigned seed) const;
    // Where the board draws a member's text, in the frame: the true region.
    cv::Rect member_box(const std::string& member) const;
};

// The texts each member shows for state, as members format them.
std::map<std::string, std::string> member_texts(const std::vector<WatchedMember>& members, const GameState& state);

// Changes what a board shows for a step of the calibration: a display at fault.
using Fault = std::function<void(std::map<std::string, std::string>& texts)>;

// The board calibrated: the plan's states drawn, each frame with noise of its own, and learned.
std::variant<Calibration, std::string> calibrated(const DrawnBoard& board, const std::vector<WatchedMember>& members,
                                                  const std::vector<GivenRegion>& given = {}, const Fault& fault = {});

}  // namespace tallyvane::judge::pixels::testing
