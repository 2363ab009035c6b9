#include "watch/command_line.hpp"

#include "companion/parse_options.hpp"

namespace tallyvane::watch {

std::variant<WatchOptions, int> read_watch_command_line(int argc, char** argv) {
    WatchOptions options;
    CLI::App app{"Receives the tool's state datagrams as a display would and checks each one: its format, "
                 "its values, the change from the one before, the interval since it and the drift from the "
                 "feed's schedule.",
                 companion::kWatchProgram};
    app.add_flag("--json", options.json, "one JSON object per line, also on a terminal");
    app.add_option("--count", options.count, "end after N datagrams")->type_name("N")->check(CLI::Range(1, 1000000000));
    app.add_option("--seconds", options.seconds, "end S seconds after start")
        ->type_name("S")
        ->check(CLI::Range(0.001, 1e7));
    app.add_option("--interval", options.interval, "the interval in milliseconds expected between datagrams")
        ->type_name("MS")
        ->check(CLI::Range(1, 3600000))
        ->capture_default_str();
    app.add_option("--tolerance", options.tolerance, "how far in milliseconds an interval may be from the expected one")
        ->type_name("MS")
        ->check(CLI::Range(0, 1000000))
        ->capture_default_str();
    app.add_option("--drift-tolerance", options.driftTolerance,
                   "how far in milliseconds the arrivals may fall behind or run ahead of the feed's schedule")
        ->type_name("MS")
        ->check(CLI::Range(0, 1000000))
        ->capture_default_str();
    app.add_option("address", options.address, "[HOST:]PORT to receive on")->type_name("[HOST:]PORT")->capture_default_str();
    if (const auto status = companion::parse_options(app, argc, argv)) return *status;
    return options;
}

}  // namespace tallyvane::watch
