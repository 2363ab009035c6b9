/*
 * Formats the bridge's console lines by joining decimal counts and caller-given address text into
 * fixed sentences; nothing here prints or checks its input.
 */
#include "bridge/bridge_lines.hpp"

namespace tallyvane::bridge {

std::string startup_line(std::string_view datagramAddress, std::string_view httpAddress) {
    return "Receiving datagrams on " + std::string(datagramAddress) + ", serving http://" + std::string(httpAddress) +
           "/ (/feed, /events, /latest)";
}

std::string status_line(const BridgeCounts& counts) {
    // Counts follow the struct's field order with fixed plural wording, so a single sender reads
    // "1 senders".
    return std::to_string(counts.datagrams) + " datagrams received, " + std::to_string(counts.lost) +
           " lost for lack of room, " + std::to_string(counts.senders) + " senders, " +
           std::to_string(counts.subscribers) + " subscribers connected, " + std::to_string(counts.dropped) +
           " dropped as too slow";
}

std::string no_descriptors_line(std::uint64_t limit) {
    return "cannot accept connections: too many open files (limit " + std::to_string(limit) + ")";
}

}  // namespace tallyvane::bridge
