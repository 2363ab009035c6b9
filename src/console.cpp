#include "console.hpp"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace tallyvane::console {
namespace {

void write_line(int fd, std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;  // EPIPE and friends: the reader is gone, drop the line
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

}  // namespace

void out_line(std::string_view text) { write_line(STDOUT_FILENO, text); }
void err_line(std::string_view text) { write_line(STDERR_FILENO, text); }

}  // namespace tallyvane::console
