#include "companion/command_line.hpp"

#include <CLI/CLI.hpp>

#include <chrono>
#include <iostream>

namespace tallyvane::companion {
namespace {

// Gives nothing when the program should go on; otherwise the exit status.
std::optional<int> parse(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
        return std::nullopt;
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) return app.exit(error);  // --help
        std::cerr << app.get_name() << ": " << error.what() << " (see --help)\n";
        return kBadCommandLine;
    }
}

}  // namespace

std::variant<WatchOptions, int> read_watch_command_line(int argc, char** argv) {
    WatchOptions options;
    CLI::App app{"Receives the tool's state datagrams as a display would and checks each one: its format, "
                 "its values, the change from the one before and the interval since it.",
                 kWatchProgram};
    app.add_flag("--json", options.json, "one JSON object per line, also on a terminal");
    app.add_option("--count", options.count, "end after N datagrams")->type_name("N")->check(CLI::Range(1, 1000000000));
    app.add_option("--seconds", options.seconds, "end S seconds after start")
        ->type_name("S")
        ->check(CLI::Range(0.001, 1e7));
    app.add_option("--tolerance", options.tolerance, "how far in milliseconds an interval may be from one second")
        ->type_name("MS")
        ->check(CLI::Range(0, 1000000))
        ->capture_default_str();
    app.add_option("address", options.address, "[HOST:]PORT to receive on")->type_name("[HOST:]PORT")->capture_default_str();
    if (const auto status = parse(app, argc, argv)) return *status;
    return options;
}

std::variant<RelayOptions, int> read_relay_command_line(int argc, char** argv) {
    RelayOptions options;
    relay::Impairments& impairments = options.impairments;
    std::int64_t delay = 0;
    std::int64_t jitter = 0;
    std::uint64_t seed = 0;

    CLI::App app{"Receives datagrams and forwards each to every DEST, losing, copying, reordering, corrupting "
                 "and delaying them on purpose, independently for each destination.",
                 kRelayProgram};
    const auto probability = CLI::Range(0.0, 1.0);
    app.add_option("--loss", impairments.loss, "drop a datagram with probability P")->type_name("P")->check(probability);
    app.add_option("--duplicate", impairments.duplicate, "send it twice with probability P")->type_name("P")->check(probability);
    app.add_option("--reorder", impairments.reorder, "hold it back to go after the next one, with probability P")
        ->type_name("P")
        ->check(probability);
    app.add_option("--corrupt", impairments.corrupt, "change one byte with probability P")->type_name("P")->check(probability);
    app.add_option("--delay", delay, "send every datagram MS milliseconds later")->type_name("MS")->check(CLI::Range(0, 3600000));
    app.add_option("--jitter", jitter, "and a uniform 0..MS milliseconds more")->type_name("MS")->check(CLI::Range(0, 3600000));
    const auto* seedOption = app.add_option("--seed", seed, "replay the decisions of an earlier run")->type_name("N");
    app.add_flag("--quiet", options.quiet, "no line per impairment; the summary still comes at the end");
    app.add_option("listen", options.listen, "where to receive")->type_name("[HOST:]PORT")->required();
    app.add_option("DEST", options.targets, "where to forward to")->type_name("HOST:PORT")->required();
    if (const auto status = parse(app, argc, argv)) return *status;
    impairments.delay = std::chrono::milliseconds(delay);
    impairments.jitter = std::chrono::milliseconds(jitter);
    if (seedOption->count() > 0) options.seed = seed;
    return options;
}

int bad_command_line(std::string_view program, const std::string& what) {
    std::cerr << program << ": " << what << '\n';
    return kBadCommandLine;
}

}  // namespace tallyvane::companion
