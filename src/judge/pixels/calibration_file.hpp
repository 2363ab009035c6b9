#pragma once

#include "judge/pixels/calibration.hpp"

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tallyvane::judge::pixels {

// The calibration as the JSON text of --learn's file: each member's region, levels, threshold
// and cells, the pictures as base64 PNG data.
std::string calibration_json(const Calibration& calibration);

// The calibration in such a text (--calibration), or what is wrong with it in one line.
std::variant<Calibration, std::string> read_calibration_json(std::string_view text);

// The frame with every region and cell drawn and labelled, as PNG data, for a person to check
// the calibration (the file's picture beside it).
std::vector<std::uint8_t> annotated_png(const cv::Mat& frame, const Calibration& calibration);

}  // namespace tallyvane::judge::pixels
