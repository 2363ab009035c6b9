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

// One stream's lines (standard output, or standard error), written by a thread of their own:
// whoever has a line to say hands it over and goes on at once, even while the terminal is
// paused (Ctrl-S) or nobody reads the pipe. Lines keep their order. Beyond `bound` waiting
// lines, new ones are dropped, and once the console takes lines again one line says how many
// were lost. Each stream has its own writer, so standard error's few lines never wait behind
// standard output's.
class ConsoleWriter {
public:
    static constexpr std::size_t kDefaultBound = 1000;

    // Throws std::system_error when the thread cannot be started.
    explicit ConsoleWriter(int fd = STDOUT_FILENO, std::size_t bound = kDefaultBound);
    ConsoleWriter(const ConsoleWriter&) = delete;
    ConsoleWriter& operator=(const ConsoleWriter&) = delete;
    // Ends the thread once the line it is writing, if any, is written: it waits for a paused
    // console for that one line only, and lines still waiting are not written. The tool itself
    // ends with _Exit and never gets here.
    ~ConsoleWriter();

    // Asks the thread to end as the destructor does, without waiting for it.
    void stop() { thread_.request_stop(); }

    void line(std::string_view text);

    // Waits no longer than timeout until every line handed over so far is written (or dropped
    // by a closed stream); true when nothing is left.
    bool drain_for(std::chrono::milliseconds timeout);

private:
    void queue_dropped_notice();  // with mutex_ held
    void write_lines(std::stop_token stop);

    const int fd_;
    const std::size_t bound_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<std::string> lines_;
    std::size_t dropped_ = 0;
    bool writing_ = false;  // a line is taken off the queue and being written
    std::jthread thread_;   // last: starts once everything above exists
};

}  // namespace tallyvane
