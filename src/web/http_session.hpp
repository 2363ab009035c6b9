#pragma once

#include "game_state.hpp"
#include "web/deadline_sweep.hpp"

#include <boost/asio/ip/tcp.hpp>

namespace tallyvane::web {

// Serves one connection until the peer closes it, a deadline passes or an error ends it.
// Runs on the worker thread that owns the socket and the sweep.
void start_http_session(boost::asio::ip::tcp::socket socket, SharedGameState match, DeadlineSweep& deadlines);

}  // namespace tallyvane::web
