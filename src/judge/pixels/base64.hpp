#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallyvane::judge::pixels {

// Standard base64 with padding, as the calibration file keeps its pictures' PNG data.
std::string base64_encoded(const std::vector<std::uint8_t>& bytes);

// The bytes of text; nothing when it is not base64 with padding.
std::optional<std::vector<std::uint8_t>> base64_decoded(std::string_view text);

}  // namespace tallyvane::judge::pixels
