#pragma once

#include "console.hpp"

#include <boost/system/system_error.hpp>

#include <string_view>
#include <unistd.h>

namespace tallyvane::companion {

// Where a companion's lines go while it sends: each stream by a writer thread of its own, so a
// paused terminal or a pipe nobody reads never holds up a datagram. Lines beyond the writer's
// bound are dropped and counted, as the tool's are.
struct Console {
    ConsoleWriter out{STDOUT_FILENO};
    ConsoleWriter err{STDERR_FILENO};

    // At the end, with nothing left to send: every line still waiting, however long the
    // console takes to take it.
    void finish();
    // After the sending socket failed to open: the lines so far, then why; gives the exit status.
    int cannot_send(std::string_view program, const boost::system::system_error& error);
};

}  // namespace tallyvane::companion
