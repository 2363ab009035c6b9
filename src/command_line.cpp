/*
 * Decides from the first argument alone whether the tool should only print its usage or version
 * instead of running; later arguments are never looked at here.
 */
#include "command_line.hpp"

#include "version.hpp"

#include <string_view>

namespace tallyvane {

std::optional<std::string> help_or_version(std::span<char* const> args) {
    // With no argument there is nothing to print, so the tool runs.
    if (args.size() < 2) return std::nullopt;
    const std::string_view first = args[1];
    if (first == "--version") return std::string("tallyvane ") + kVersion + "\n";
    // Only exact spellings count: "-help" or "--HELP" falls through and is taken as the
    // destination.
    if (first != "-h" && first != "--help") return std::nullopt;
    // The port is made into text once because the usage text names it twice.
    const std::string port = std::to_string(kServerPort);
    // Each line fits an 80-column terminal.
    return std::string("Usage: tallyvane [HOST:PORT]\n"
                       "Feeds a scoreboard display under test with one match's state: a JSON\n"
                       "datagram a second over UDP to HOST:PORT (default ") +
           kDefaultDestination +
           "),\n"
           "each also written on standard output.\n"
           "Control page: http://localhost:" + port + "/\n"
           "(curl -X POST http://localhost:" + port + "/start starts the clock).\n"
           "Ctrl-C stops it.\n"
           "\n"
           "  -h, --help   print this usage and exit\n"
           "  --version    print the version and exit\n"
           "\n"
           "Manual: man tallyvane; the companions: man tallyvane-watch, tallyvane-relay,\n"
           "tallyvane-play, tallyvane-bridge, tallyvane-judge.\n";
}

}  // namespace tallyvane
