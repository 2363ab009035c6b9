#pragma once

#include "game_state.hpp"

#include <boost/asio/ip/udp.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tallyvane::feed {

// The whole state as compact JSON, keys in ascending byte order.
std::string state_datagram_text(const GameState& state);

// Sends the state as one datagram to destination and writes its "Sent: " line.
// Returns the error text when resolving or sending fails; nothing is written then.
std::optional<std::string> send_state_datagram(const GameState& state, boost::asio::ip::udp::socket& socket,
                                               std::string_view destination);

}  // namespace tallyvane::feed
