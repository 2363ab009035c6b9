#pragma once

#include "companion/command_line.hpp"
#include "companion/destination.hpp"
#include "companion/listen_address.hpp"
#include "decimal.hpp"
#include "version.hpp"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace tallyvane::companion {

// Reads a companion's command line into the options declared on app, with --version added.
// Nothing when the program should go on; otherwise the exit status: 0 after --help or
// --version, 2 after one line on standard error that says what is wrong. Inline, and included
// only where a program declares its options: most of what CLI11 costs to compile is paid once
// per file that uses it, so the option library compiles once per program and in no library.
inline std::optional<int> parse_options(CLI::App& app, int argc, char** argv) {
    app.set_version_flag("--version", app.get_name() + " " + kVersion, "print the version and exit");
    // Every option takes exactly one value each time it is given, also one that may be given
    // again (CLI11 lets those take every word up to the next option, the positionals too, so
    // that "--field A=B FILE URL" would read FILE as a second field).
    for (CLI::Option* option : app.get_options([](CLI::Option* option) { return option->nonpositional(); }))
        option->allow_extra_args(false);
    try {
        app.parse(argc, argv);
        return std::nullopt;
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) return app.exit(error);  // --help, --version
        std::cerr << app.get_name() << ": " << error.what() << " (see --help)\n";
        return kBadCommandLine;
    }
}

// --seed N: N is 0 to 2^64-1 in decimal, refused otherwise rather than wrapped round.
inline CLI::Option* add_seed_option(CLI::App& app, std::uint64_t& seed, const std::string& description) {
    const CLI::Validator range(
        [](std::string& text) {
            return read_decimal<std::uint64_t>(text) ? std::string() : text + " is not from 0 to 18446744073709551615";
        },
        "");
    return app.add_option("--seed", seed, description)->type_name("N")->check(range);
}

// --speed X of the programs that play: 0.01 to 1000.
inline CLI::Option* add_speed_option(CLI::App& app, double& speed) {
    return app.add_option("--speed", speed, "play X times as fast")
        ->type_name("X")
        ->check(CLI::Validator(
            [](std::string& text) {
                // CLI11's range would print its ends with six decimals.
                double value = 0;
                const bool ok = CLI::detail::lexical_cast(text, value) && value >= 0.01 && value <= 1000;
                return ok ? std::string() : text + " is not from 0.01 to 1000";
            },
            "0.01 to 1000"))
        ->capture_default_str();
}

// The destinations [HOST:]PORT... of the programs that play, refused at start where no look-up
// can mend them.
inline CLI::Option* add_destinations_option(CLI::App& app, std::vector<std::string>& destinations,
                                            const std::string& description) {
    const CLI::Validator destination(
        [](std::string& address) {
            const auto refused = refused_destination(with_default_host(address));
            return refused ? address + ": " + *refused : std::string();
        },
        "[HOST:]PORT");
    return app.add_option("DEST", destinations, description)->check(destination)->capture_default_str();
}

}  // namespace tallyvane::companion
