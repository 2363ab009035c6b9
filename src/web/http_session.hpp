#pragma once

#include "game_state.hpp"

#include <boost/asio/ip/tcp.hpp>

namespace tallyvane::web {

// Serves one connection until the peer closes it, a deadline passes or an error ends it.
void start_http_session(boost::asio::ip::tcp::socket socket, SharedGameState match);

}  // namespace tallyvane::web
