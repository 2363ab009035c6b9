#pragma once

#include "game_state.hpp"
#include "web/deadline_sweep.hpp"
#include "web/http_date.hpp"
#include "web/server_options.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <string>

namespace tallyvane::web {

// What the connections of one worker thread share. It outlives them, and only that worker's
// thread uses it.
struct WorkerContext {
    const SharedGameState& match;
    const ServerOptions& options;
    const std::string& ownPort;  // the listening port in decimal, which Host may name
    DeadlineSweep deadlines;
    HttpDate date;
};

// Serves one connection until the peer closes it, a deadline passes or an error ends it.
// Runs on the worker thread that owns the socket and the context.
void start_http_session(boost::asio::ip::tcp::socket socket, WorkerContext& worker);

}  // namespace tallyvane::web
