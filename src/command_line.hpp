#pragma once

#include <optional>
#include <span>
#include <string>

namespace tallyvane {

inline constexpr const char* kDefaultDestination = "127.0.0.1:25835";
inline constexpr unsigned short kServerPort = 8080;

// The text to print, with status 0, when the first argument asks for the usage (-h, --help) or
// the version (--version); nothing when the tool is to run: any other first argument is the
// destination, whatever it looks like.
std::optional<std::string> help_or_version(std::span<char* const> args);

}  // namespace tallyvane
