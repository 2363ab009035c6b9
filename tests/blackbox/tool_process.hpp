#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace tallyvane::blackbox {

using Clock = std::chrono::steady_clock;

// Owns one file descriptor and closes it when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1) noexcept;

private:
    int fd_ = -1;
};

// Milliseconds left until deadline, rounded up, for poll(); 0 once it has passed.
int poll_timeout(Clock::time_point deadline);

// Reads whole lines from the read end of a pipe, never waiting past a deadline.
class LineReader {
public:
    explicit LineReader(UniqueFd fd) : fd_(std::move(fd)) {}

    // The next line without its line feed; nothing when the timeout passes first or the
    // writer closes its end before a whole line has come.
    std::optional<std::string> next_line(Clock::duration timeout);
    // All the writer still sends until it closes its end; nothing if it keeps it open past the timeout.
    std::optional<std::string> rest(Clock::duration timeout);
    // What has arrived so far, without waiting.
    std::string available();
    // Closes our end; a later write by the other side fails with EPIPE.
    void close() { fd_.reset(); }

private:
    // Reads what is there, waiting until the deadline at most. False on timeout or end.
    bool fill(Clock::time_point deadline);

    UniqueFd fd_;
    std::string buffer_;
    bool ended_ = false;
};

// Where the tool's console goes.
enum class Console {
    Pipes,     // standard output and standard error on pipes of ours
    FullPipe,  // the same, but the standard output pipe is already full: nobody reads it yet
    FullErrorPipe,  // the same for the standard error pipe
    Terminal,  // a pseudo-terminal that is the tool's controlling terminal, for all three
};

// The path of a built program to start.
struct Program {
    std::string path;
};

// The built tool running as a child process with its standard input on /dev/null (or the
// terminal). Killed and reaped on destruction.
class ToolProcess {
public:
    // Starts the binary with these arguments after the program name. Throws std::system_error.
    explicit ToolProcess(const std::vector<std::string>& args, Console console = Console::Pipes);
    // The same for another of the project's programs, e.g. a companion of the tool.
    ToolProcess(const Program& program, const std::vector<std::string>& args, Console console = Console::Pipes);
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;
    ~ToolProcess();

    // With a terminal, out() reads everything the tool writes to it and err() nothing.
    LineReader& out() { return out_; }
    LineReader& err() { return err_; }
    // Types bytes on the terminal's keyboard (Console::Terminal only), e.g. "\x13" for Ctrl-S.
    void type(std::string_view keys) const;
    // Gives the terminal a new size, as a window resized does (Console::Terminal only).
    void resize(unsigned short columns, unsigned short rows) const;
    Clock::time_point started_at() const { return startedAt_; }

    void send_signal(int signal) const;
    pid_t pid() const { return pid_; }
    // The wait status once the process has ended; nothing while it still runs at the timeout.
    std::optional<int> wait_exit(Clock::duration timeout);
    bool running() { return !wait_exit(Clock::duration::zero()); }

private:
    pid_t pid_ = -1;
    UniqueFd pidFd_;
    std::optional<int> status_;
    Clock::time_point startedAt_;
    LineReader out_{UniqueFd()};
    LineReader err_{UniqueFd()};
    UniqueFd keyboard_;
};

}  // namespace tallyvane::blackbox
