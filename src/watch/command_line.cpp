/*
 * Builds the watcher's CLI11 parser: every flag and option writes straight into a WatchOptions,
 * two validators of its own check the text of --count and --seconds before conversion, and range
 * checks guard the millisecond options. companion::parse_options gives a status when the program
 * should end; otherwise the filled options are returned.
 */
#include "watch/command_line.hpp"

#include "companion/parse_options.hpp"

#include <charconv>
#include <cmath>
#include <string>

namespace tallyvane::watch {
namespace {

// CLI11's own checks call "1e3" out of range and "nan" two values: these say what is wrong.
CLI::Validator whole_number(std::uint64_t lowest, std::uint64_t highest) {
    // The same range text goes into the error message and serves as the validator's description.
    const std::string range = std::to_string(lowest) + " to " + std::to_string(highest);
    return CLI::Validator(
        [=](std::string& text) {
            std::uint64_t value = 0;
            // The whole text must parse as digits: "12x" and "1e3" stop early and fail.
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            const bool ok = error == std::errc() && end == text.data() + text.size() && value >= lowest && value <= highest;
            // An empty string tells CLI11 the value is valid.
            return ok ? std::string() : text + " is not a whole number from " + range;
        },
        range);
}

CLI::Validator seconds(double lowest, double highest, const char* range) {
    return CLI::Validator(
        [=](std::string& text) {
            double value = 0;
            // from_chars accepts "1e3" and "nan" here, and std::isfinite rejects nan and infinity.
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            const bool ok = error == std::errc() && end == text.data() + text.size() && std::isfinite(value) &&
                            value >= lowest && value <= highest;
            return ok ? std::string() : text + " is not a number of seconds from " + range;
        },
        range);
}

}  // namespace

std::variant<WatchOptions, int> read_watch_command_line(int argc, char** argv) {
    WatchOptions options;
    CLI::App app{"Receives the tool's state datagrams as a display would and checks each one: its format, "
                 "its values, the change from the one before, the interval since it and the drift from the "
                 "feed's schedule.",
                 companion::kWatchProgram};
    app.add_flag("--json", options.json, "one JSON object per line, also on a terminal");
    // Checked before CLI11 converts the text.
    app.add_option("--count", options.count, "end after N datagrams")
        ->type_name("N")
        ->transform(whole_number(1, 1000000000));
    app.add_option("--seconds", options.seconds, "end S seconds after start")
        ->type_name("S")
        ->transform(seconds(0.001, 1e7, "0.001 to 10000000"));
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
    app.add_flag("--loop", options.loop,
                 "judge a looped play: a datagram the same as the first starts the feed again");
    app.add_option("address", options.address, "[HOST:]PORT to receive on")->type_name("[HOST:]PORT")->capture_default_str();
    // A status here means the program ends with it instead of running.
    if (const auto status = companion::parse_options(app, argc, argv)) return *status;
    return options;
}

}  // namespace tallyvane::watch
