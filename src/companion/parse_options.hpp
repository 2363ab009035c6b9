#pragma once

#include "companion/command_line.hpp"
#include "version.hpp"

#include <CLI/CLI.hpp>

#include <iostream>
#include <optional>

namespace tallyvane::companion {

// Reads a companion's command line into the options declared on app, with --version added.
// Nothing when the program should go on; otherwise the exit status: 0 after --help or
// --version, 2 after one line on standard error that says what is wrong. Inline, and included
// only where a program declares its options: most of what CLI11 costs to compile is paid once
// per file that uses it, so the option library compiles once per program and in no library.
inline std::optional<int> parse_options(CLI::App& app, int argc, char** argv) {
    app.set_version_flag("--version", app.get_name() + " " + kVersion, "print the version and exit");
    try {
        app.parse(argc, argv);
        return std::nullopt;
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) return app.exit(error);  // --help, --version
        std::cerr << app.get_name() << ": " << error.what() << " (see --help)\n";
        return kBadCommandLine;
    }
}

}  // namespace tallyvane::companion
