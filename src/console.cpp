#include "console.hpp"

#include <cerrno>

namespace tallyvane {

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

ConsoleWriter::ConsoleWriter(int fd, std::size_t bound)
    : fd_(fd), bound_(bound), thread_([this](std::stop_token stop) { write_lines(stop); }) {}

ConsoleWriter::~ConsoleWriter() {
    stop();
    // condition_variable_any wakes the thread on the stop request itself.
}

void ConsoleWriter::line(std::string_view text) {
    {
        const std::lock_guard lock(mutex_);
        if (dropped_ > 0) {
            // The notice goes where the gap is, so it needs room for itself and this line.
            if (lines_.size() + 2 > bound_) {
                ++dropped_;
                return;
            }
            queue_dropped_notice();
        } else if (lines_.size() >= bound_) {
            ++dropped_;
            return;
        }
        lines_.emplace_back(text);
    }
    changed_.notify_all();
}

void ConsoleWriter::queue_dropped_notice() {
    lines_.push_back("Console output was blocked: " + std::to_string(dropped_) + " lines dropped");
    dropped_ = 0;
}

void ConsoleWriter::write_lines(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Lines still waiting when a stop is requested are left unwritten, so that ending the
        // writer waits at most for the one line under way.
        changed_.wait(lock, stop, [this] { return !lines_.empty(); });
        if (stop.stop_requested()) return;
        const std::string text = std::move(lines_.front());
        lines_.pop_front();
        writing_ = true;
        lock.unlock();
        write_line(fd_, text);
        lock.lock();
        writing_ = false;
        // The console took everything: say what it missed even when no new line follows.
        if (lines_.empty() && dropped_ > 0) queue_dropped_notice();
        changed_.notify_all();
    }
}

bool ConsoleWriter::drain_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return lines_.empty() && !writing_; });
}

}  // namespace tallyvane
