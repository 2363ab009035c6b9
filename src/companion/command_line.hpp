#pragma once

#include <CLI/CLI.hpp>

#include <iostream>
#include <optional>

namespace tallyvane::companion {

inline constexpr int kBadCommandLine = 2;

// Parses the command line. Gives nothing when the program should go on; otherwise the exit
// status: 0 after --help, 2 after one line on standard error that says what is wrong.
inline std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
        return std::nullopt;
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) return app.exit(error);  // --help
        std::cerr << app.get_name() << ": " << error.what() << " (see --help)\n";
        return kBadCommandLine;
    }
}

// One line on standard error for a bad value found after parsing; gives the exit status.
inline int bad_command_line(const CLI::App& app, const std::string& what) {
    std::cerr << app.get_name() << ": " << what << '\n';
    return kBadCommandLine;
}

}  // namespace tallyvane::companion
