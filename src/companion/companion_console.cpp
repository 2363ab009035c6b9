/*
 * Flushes a companion's two console writers at the end and reports a failed send socket.
 */
#include "companion/companion_console.hpp"

#include <chrono>
#include <string>

namespace tallyvane::companion {

void Console::finish() {
    // Repeats one-second waits until both are empty in the same round; a console that never takes
    // lines keeps this looping.
    while (!out.drain_for(std::chrono::seconds(1)) || !err.drain_for(std::chrono::seconds(1))) {
    }
}

int Console::cannot_send(std::string_view program, const boost::system::system_error& error) {
    finish();
    // Written straight to the descriptor, after the earlier lines, so the reason comes last.
    write_line(STDERR_FILENO, std::string(program) + ": cannot open a socket to send from: " + error.code().message());
    return 1;
}

}  // namespace tallyvane::companion
