#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace tallyvane {

// Writes text plus one line feed to fd with a single write where the system allows, so a
// reader on a pipe sees whole lines at once. A closed or failing stream drops the line.
// Blocks while the stream does not take it.
void write_line(int fd, std::string_view text);

// The process's console lines, written by a thread of their own: whoever has a line to say
// hands it over and goes on at once, even while the terminal is paused (Ctrl-S) or nobody
// reads the pipe. Lines keep their order. Beyond `bound` waiting lines, new ones are dropped,
// and once the console takes lines again one line says how many were lost.
class ConsoleWriter {
public:
    static constexpr std::size_t kDefaultBound = 1000;

    // Throws std::system_error when the thread cannot be started.
    explicit ConsoleWriter(int outFd = STDOUT_FILENO, int errFd = STDERR_FILENO, std::size_t bound = kDefaultBound);
    ConsoleWriter(const ConsoleWriter&) = delete;
    ConsoleWriter& operator=(const ConsoleWriter&) = delete;
    // Ends the thread once the line it is writing is written; lines still waiting are not written.
    ~ConsoleWriter();

    void out_line(std::string_view text) { queue(outFd_, text); }
    void err_line(std::string_view text) { queue(errFd_, text); }

    // Waits until every line handed over so far is written (or dropped by a closed stream).
    void drain();
    // The same, waiting no longer than timeout; true when nothing is left.
    bool drain_for(std::chrono::milliseconds timeout);

private:
    struct Line {
        int fd;
        std::string text;
    };

    void queue(int fd, std::string_view text);
    void queue_dropped_notice();  // with mutex_ held
    void write_lines(std::stop_token stop);

    const int outFd_;
    const int errFd_;
    const std::size_t bound_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<Line> lines_;
    std::size_t dropped_ = 0;
    bool writing_ = false;  // a line is taken off the queue and being written
    std::jthread thread_;   // last: starts once everything above exists
};

}  // namespace tallyvane
