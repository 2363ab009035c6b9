#pragma once

#include <boost/asio/ip/udp.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tallyvane::companion {

// "[HOST:]PORT" as the companions take it: a bare port means 127.0.0.1; otherwise the text
// is read as the tool reads its destination.
std::string with_default_host(std::string_view address);

// Where to receive for "[HOST:]PORT": a literal address as it stands, a name looked up now as
// the tool looks up its destination (its first IPv4 address, where the tool's datagrams go).
// Gives the endpoint, or the error text.
std::variant<boost::asio::ip::udp::endpoint, std::string> resolve_listen_address(
    std::string_view address, boost::asio::ip::udp::resolver& resolver);

// Opens the socket and binds it to "[HOST:]PORT"; gives the error to report when that fails.
std::optional<std::string> bind_listener(boost::asio::ip::udp::socket& socket, std::string_view address);

}  // namespace tallyvane::companion
