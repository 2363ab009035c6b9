/*
 * Reads the bridge's command line with CLI11 into BridgeOptions, whose defaults stand unless an
 * option overrides them. --listen and the positional address show those defaults in the help.
 * --from has no default, so empty means any sender. If companion::parse_options returns a status,
 * after --help or an error, that exit status is returned in place of the options.
 */
#include "bridge/command_line.hpp"

#include "companion/parse_options.hpp"

namespace tallyvane::bridge {

std::variant<BridgeOptions, int> read_bridge_command_line(int argc, char** argv) {
    BridgeOptions options;
    CLI::App app{"Receives the tool's datagrams and serves them to browser displays over WebSocket (/feed) and "
                 "server-sent events (/events), with the latest one at /latest and a reference display at /.",
                 companion::kBridgeProgram};
    app.add_option("--listen", options.listen, "where browsers connect (HTTP/1.1 and WebSocket)")
        ->type_name("HOST:PORT")
        ->capture_default_str();
    app.add_option("--from", options.from, "take datagrams from this sender only (any port of HOST without PORT)")
        ->type_name("HOST[:PORT]");
    app.add_flag("--quiet", options.quiet, "no status lines; the start-up line still comes");
    // The address is the one positional argument, so a bare "9000" or "HOST:9000" sets where
    // datagrams are received.
    app.add_option("address", options.address, "[HOST:]PORT to receive on")->type_name("[HOST:]PORT")->capture_default_str();
    if (const auto status = companion::parse_options(app, argc, argv)) return *status;
    return options;
}

}  // namespace tallyvane::bridge
