#pragma once

#include "console.hpp"
#include "feed/datagram_sender.hpp"
#include "game_state.hpp"

#include <memory>
#include <string>

namespace tallyvane::feed {

// The feed thread's body: once a second, look up the destination, then under the lock send
// the state and advance the match; the lines go to the console after the lock is released.
// Returns only when a look-up or a send fails, after noting why in the state and on
// standard error. The lines go through console; standard error is written directly.
void feed_loop(std::string destination, std::unique_ptr<FeedSocket> socket, SharedGameState state,
               ConsoleWriter& console);

}  // namespace tallyvane::feed
