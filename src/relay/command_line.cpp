/*
 * Builds the relay's command line with CLI11 and reads it into RelayOptions. Probabilities must
 * lie from 0 to 1, and delay and jitter from 0 to an hour. Each destination is checked after a
 * default host is filled in. Delay and jitter are read as plain integers and become milliseconds
 * only once parsing succeeds. Gives the options, or the status parse_options returns.
 */
#include "relay/command_line.hpp"

#include "companion/destination.hpp"
#include "companion/listen_address.hpp"
#include "companion/parse_options.hpp"

#include <chrono>

namespace tallyvane::relay {

std::variant<RelayOptions, int> read_relay_command_line(int argc, char** argv) {
    RelayOptions options;
    Impairments& impairments = options.impairments;
    std::int64_t delay = 0;
    std::int64_t jitter = 0;
    std::uint64_t seed = 0;

    CLI::App app{"Receives datagrams and forwards each to every DEST, losing, copying, reordering, corrupting "
                 "and delaying them on purpose, independently for each destination.",
                 companion::kRelayProgram};
    const auto probability = CLI::Range(0.0, 1.0);
    app.add_option("--loss", impairments.loss, "drop a datagram with probability P")->type_name("P")->check(probability);
    app.add_option("--duplicate", impairments.duplicate, "send it twice with probability P")->type_name("P")->check(probability);
    app.add_option("--reorder", impairments.reorder, "hold it back to go after the next one, with probability P")
        ->type_name("P")
        ->check(probability);
    app.add_option("--corrupt", impairments.corrupt, "change one byte with probability P")->type_name("P")->check(probability);
    app.add_option("--delay", delay, "send every datagram MS milliseconds later")->type_name("MS")->check(CLI::Range(0, 3600000));
    app.add_option("--jitter", jitter, "and a uniform 0..MS milliseconds more")->type_name("MS")->check(CLI::Range(0, 3600000));
    const auto* seedOption = companion::add_seed_option(app, seed, "replay the decisions of an earlier run");
    app.add_flag("--quiet", options.quiet, "no line per impairment; the summary still comes at the end");
    app.add_option("LISTEN", options.listen, "where to receive")->type_name("[HOST:]PORT")->required();
    // An empty string tells CLI11 the value passed. Otherwise the refusal follows the address as
    // typed.
    const CLI::Validator destination(
        [](std::string& address) {
            const auto refused = companion::refused_destination(companion::with_default_host(address));
            return refused ? address + ": " + *refused : std::string();
        },
        "");
    app.add_option("DEST", options.targets, "where to forward to")->type_name("[HOST:]PORT")->check(destination)->required();
    // Any status from parse_options is returned as it is, with no options.
    if (const auto status = companion::parse_options(app, argc, argv)) return *status;
    impairments.delay = std::chrono::milliseconds(delay);
    impairments.jitter = std::chrono::milliseconds(jitter);
    // The seed is copied only when its option was given at least once; otherwise options.seed
    // keeps its default.
    if (seedOption->count() > 0) options.seed = seed;
    return options;
}

}  // namespace tallyvane::relay
