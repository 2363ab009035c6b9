#pragma once

#include "companion/command_line.hpp"

#include <CLI/CLI.hpp>

#include <iostream>
#include <optional>

namespace tallyvane::companion {

// Reads a companion's command line into the options declared on app. Nothing when the program
// should go on; otherwise the exit status: 0 after --help, 2 after one line on standard error
// that says what is wrong. Inline, and included only where a program declares its options:
// most of what CLI11 costs to compile is paid once per file that uses it, so the option
// library compiles once per program and in no library.
inline std::optional<int> parse_options(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
        return std::nullopt;
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) return app.exit(error);  // --help
        std::cerr << app.get_name() << ": " << error.what() << " (see --help)\n";
        return kBadCommandLine;
    }
}

}  // namespace tallyvane::companion
