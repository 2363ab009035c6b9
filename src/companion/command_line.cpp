#include "companion/command_line.hpp"

#include <CLI/CLI.hpp>

#include <iostream>

namespace tallyvane::companion {

std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
        return std::nullopt;
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) return app.exit(error);  // --help
        std::cerr << app.get_name() << ": " << error.what() << " (see --help)\n";
        return kBadCommandLine;
    }
}

int bad_command_line(std::string_view program, const std::string& what) {
    std::cerr << program << ": " << what << '\n';
    return kBadCommandLine;
}

}  // namespace tallyvane::companion
