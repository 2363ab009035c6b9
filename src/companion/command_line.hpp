#pragma once

#include <string>
#include <string_view>

namespace tallyvane::companion {

inline constexpr int kBadCommandLine = 2;
inline constexpr const char* kWatchProgram = "tallyvane-watch";
inline constexpr const char* kRelayProgram = "tallyvane-relay";
inline constexpr const char* kPlayProgram = "tallyvane-play";
inline constexpr const char* kBridgeProgram = "tallyvane-bridge";
inline constexpr const char* kJudgeProgram = "tallyvane-judge";

// One line on standard error for a bad value found after reading; gives the exit status.
int bad_command_line(std::string_view program, const std::string& what);

}  // namespace tallyvane::companion
