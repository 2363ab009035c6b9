#pragma once

#include <boost/asio/ip/udp.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tallyvane::companion {

// "[HOST:]PORT" as the companions take it: a bare port means 127.0.0.1; otherwise the text
// is read and looked up as the tool reads and looks up its destination.
std::string with_default_host(std::string_view address);

// Opens the socket and binds it to "[HOST:]PORT"; gives the error to report when that fails.
std::optional<std::string> bind_listener(boost::asio::ip::udp::socket& socket, std::string_view address);

}  // namespace tallyvane::companion
