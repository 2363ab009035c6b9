#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

namespace tallyvane::judge::pixels {

// The cells of a region, left to right, from the union of the ink every calibration frame
// showed in it (8-bit, 255 for ink): the region is cut at the count - 1 widest gaps between
// inked columns. The cells are fixed per position, taken from everything the calibration
// showed, not cut anew in each frame: a board keeps each character in its place, and a frame
// alone does not show where a cell is when it is blank, nor how wide it is when it shows a
// seven-segment "1" (one side lit) or a narrow dot-matrix glyph. Gaps inside a character (the
// columns between a dot matrix's dots) are narrower than the gaps between characters, so the
// widest gaps are the ones between. What is wrong in a few words when the ink does not fall
// into count cells so.
std::variant<std::vector<cv::Rect>, std::string> cut_cells(const cv::Mat& unionInk, std::size_t count);

// The union of ink masks without specks smaller than minArea pixels, which a camera's noise
// may leave in a frame or two.
cv::Mat union_without_specks(const std::vector<cv::Mat>& inkMasks, int minArea = 4);

}  // namespace tallyvane::judge::pixels
