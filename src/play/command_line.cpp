/*
 * Builds the player's CLI11 parser, binding each option straight into a PlayOptions, and parses
 * argv with the shared companion helper; --print and --loop cannot be given together.
 */
#include "play/command_line.hpp"

#include "companion/parse_options.hpp"

#include <CLI/CLI.hpp>

namespace tallyvane::play {

std::variant<PlayOptions, int> read_play_command_line(int argc, char** argv) {
    PlayOptions options;
    std::uint64_t seed = 0;
    CLI::App app{"Plays a match to one or more displays from a scenario of steps, a recording made by "
                 "tallyvane-watch --json, or the tool's own console output: at any speed, the same every time.",
                 companion::kPlayProgram};
    companion::add_speed_option(app, options.speed);
    auto* loop = app.add_flag("--loop", options.loop, "start again from the beginning at the end, until stopped");
    const auto* seedOption = companion::add_seed_option(app, seed, "seed the simulated goals to play them again");
    app.add_flag("--print", options.print, "write what would be sent as Sent: lines, at once, and send nothing")
        ->excludes(loop);
    app.add_flag("--quiet", options.quiet, "no Sent: line for each datagram sent");
    app.add_option("FILE", options.file, "scenario, recording or console output; - reads standard input")->required();
    companion::add_destinations_option(app, options.destinations, "where to send to, every datagram to each");

    // A status means parsing ended here, for --help or an error, and the caller exits with it.
    if (const auto status = companion::parse_options(app, argc, argv)) return *status;
    // Only a seed that was given counts, so --seed 0 stays distinct from no seed, which leaves the
    // player to draw one.
    if (seedOption->count() > 0) options.seed = seed;
    return options;
}

}  // namespace tallyvane::play
