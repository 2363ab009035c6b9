#pragma once

#include <string>
#include <variant>

namespace tallyvane::bridge {

struct BridgeOptions {
    std::string listen = "127.0.0.1:8081";   // where browsers reach the bridge (HTTP and WebSocket)
    std::string address = "127.0.0.1:25835";  // where the datagrams come in
    std::string from;  // HOST[:PORT]: the only sender taken; empty: any
    bool quiet = false;
};

// The bridge's options, or the exit status when it should not go on (0 after --help, 2 after
// one line on standard error).
std::variant<BridgeOptions, int> read_bridge_command_line(int argc, char** argv);

}  // namespace tallyvane::bridge
