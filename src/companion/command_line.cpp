/*
 * Reports a value refused after parsing as "PROGRAM: WHAT" on standard error and gives exit status
 * 2.
 */
#include "companion/command_line.hpp"

#include <iostream>

namespace tallyvane::companion {

int bad_command_line(std::string_view program, const std::string& what) {
    std::cerr << program << ": " << what << '\n';
    return kBadCommandLine;
}

}  // namespace tallyvane::companion
