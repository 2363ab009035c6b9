#pragma once

#include "console.hpp"
#include "feed/datagram_sender.hpp"
#include "game_state.hpp"

#include <memory>
#include <string>

namespace tallyvane::feed {

// The feed thread's body: at every second of a fixed schedule, under the lock, send the state
// and advance the match; the lines go to the console after the lock is released. A look-up or
// send that fails interrupts the feed, which says so on standard error and on the control page,
// and tries again every second while the match goes on; so does a feed held up past its
// seconds, which ticks them and sends again at the next one. Returns only for a
// destination that can never work, after noting why in the same two places. Standard output's
// lines go through console, standard error's through errors: a paused terminal holds up neither
// the datagrams nor the match.
void feed_loop(std::string destination, std::unique_ptr<FeedSocket> socket, SharedGameState state,
               ConsoleWriter& console, ConsoleWriter& errors);

}  // namespace tallyvane::feed
