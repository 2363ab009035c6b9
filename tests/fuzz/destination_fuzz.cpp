// Checks the destination reader: the error texts exactly when the text has no colon or its
// port is bad, and every literal endpoint read back from its own text form.
#include "net/udp_address.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

namespace {

using tallyvane::net::HostAndPort;
using tallyvane::net::parse_udp_address;
using boost::asio::ip::udp;

// Plain reference for the port rule: an optional '+' then at least one digit, nothing else. All
// zeros means 0, otherwise at most five significant digits worth at most 65535. Checking the
// length first keeps stoul from overflowing. For example, "+00080" gives start 1 and significant
// 3, so "80" passes.
bool reference_port_ok(const std::string& port) {
    const std::size_t start = port.starts_with('+') ? 1 : 0;
    if (start == port.size() || port.find_first_not_of("0123456789", start) != std::string::npos) return false;
    const auto significant = port.find_first_not_of('0', start);
    if (significant == std::string::npos) return true;
    return port.size() - significant <= 5 && std::stoul(port.substr(significant)) <= 65535;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto parsed = parse_udp_address(text);
    // The last colon is taken, as the parser does, so "[::1]:9000" splits into "[::1]" and "9000".
    const auto colon = text.rfind(':');

    if (colon == std::string::npos) {
        if (std::get_if<std::string>(&parsed) == nullptr || std::get<std::string>(parsed) != "invalid socket address")
            std::abort();
        return 0;
    }
    if (!reference_port_ok(text.substr(colon + 1))) {
        if (std::get_if<std::string>(&parsed) == nullptr || std::get<std::string>(parsed) != "invalid port value")
            std::abort();
        return 0;
    }
    // Once the port is good, the text must not be refused, whatever its host.
    if (std::holds_alternative<std::string>(parsed)) std::abort();
    if (const auto* endpoint = std::get_if<udp::endpoint>(&parsed)) {
        const auto address = endpoint->address();
        // IPv6 is bracketed so the rebuilt text splits at its last colon correctly: ::1 and port
        // 9000 become "[::1]:9000".
        const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
        const auto again = parse_udp_address(host + ":" + std::to_string(endpoint->port()));
        if (!std::holds_alternative<udp::endpoint>(again) || std::get<udp::endpoint>(again) != *endpoint) std::abort();
    } else {
        // A host that is not a literal address must come back exactly as given before the last
        // colon.
        const auto& named = std::get<HostAndPort>(parsed);
        if (named.host != text.substr(0, colon)) std::abort();
    }
    return 0;
}
