/*
 * Spawns the tool under test and gives a test its output, a keyboard, signals and its exit status.
 * The ToolProcess constructor wires the standard streams to either one pseudo-terminal or two
 * pipes, optionally pre-filled so the tool's first write blocks. It then resets signal handling,
 * spawns the program and opens a pidfd that wait_exit polls. Each LineReader buffers bytes from
 * one descriptor and hands them out as lines, as everything up to end of stream, or as whatever is
 * ready now. The destructor kills and reaps the child unless wait_exit has already recorded its
 * status.
 */
#include "tool_process.hpp"

#include <array>
#include <cstdlib>
#include <string>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

// Passed to posix_spawn, so the child inherits the test runner's environment unchanged.
extern char** environ;

namespace tallyvane::blackbox {
namespace {

// The default reads errno at the call, so a caller that makes other calls first must save errno
// and pass it in.
[[noreturn]] void throw_errno(const char* what, int error = errno) {
    throw std::system_error(error, std::generic_category(), what);
}

// The posix_spawn family returns its error number instead of setting errno, hence the result is
// the error.
void check_spawn(int result, const char* what) {
    if (result != 0) throw_errno(what, result);
}

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// Both ends close on exec, so no other child inherits them; dup2 in the child clears that
// flag on its copy.
Pipe make_pipe() {
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) throw_errno("pipe2");
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Pairs init in the constructor with destroy in the destructor; copying is deleted so destroy runs
// once per init.
class SpawnActions {
public:
    SpawnActions() { check_spawn(::posix_spawn_file_actions_init(&actions_), "posix_spawn_file_actions_init"); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
};

class SpawnAttributes {
public:
    SpawnAttributes() { check_spawn(::posix_spawnattr_init(&attributes_), "posix_spawnattr_init"); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_{};
};

// The smallest pipe the system allows, filled up, so that the tool's first write blocks until
// the test reads. Each filler byte is a line feed: an empty line for the reader.
void fill_pipe(int writeEnd) {
    ::fcntl(writeEnd, F_SETPIPE_SZ, 4096);
    // Saved so the pipe can return to blocking mode once full.
    const int flags = ::fcntl(writeEnd, F_GETFL);
    ::fcntl(writeEnd, F_SETFL, flags | O_NONBLOCK);
    const std::string filler(4096, '\n');
    // Each non-blocking write of 4096 bytes fits whole or fails with EAGAIN, so the loop stops
    // with the pipe full, whatever size the F_SETPIPE_SZ call left it.
    while (::write(writeEnd, filler.data(), filler.size()) > 0) {
    }
    // Blocking again, as the tool would find a pipe whose reader has stopped reading.
    ::fcntl(writeEnd, F_SETFL, flags);
}

// Uses the reentrant ptsname_r into a 128-byte buffer; a failure throws instead of returning a
// partial name.
std::string terminal_device(int master) {
    std::array<char, 128> name{};
    if (::ptsname_r(master, name.data(), name.size()) != 0) throw_errno("ptsname_r");
    return name.data();
}

// The master side of a new pseudo-terminal whose other side neither echoes the keys typed
// nor turns line feeds into CR LF, so what the tool writes reads back byte for byte.
UniqueFd open_terminal() {
    // O_NOCTTY keeps the test process from taking this terminal as its own controlling terminal.
    UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) throw_errno("posix_openpt");
    // Opened here only to set the modes, which belong to the terminal and outlive this descriptor;
    // the child opens the device again by name.
    const UniqueFd side(::open(terminal_device(master.get()).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!side) throw_errno("open terminal");
    termios modes{};
    if (::tcgetattr(side.get(), &modes) != 0) throw_errno("tcgetattr");
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOCTL);
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    if (::tcsetattr(side.get(), TCSANOW, &modes) != 0) throw_errno("tcsetattr");
    return master;
}

}  // namespace

// Negative means empty; the previous descriptor is closed before the new one is taken over.
void UniqueFd::reset(int fd) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

// Rounds up, so 0.3 ms left waits 1 ms instead of 0, which would make poll return at once; a past
// deadline gives 0, a plain check.
int poll_timeout(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// One poll and at most one read per call; a read of 0 or an error sets ended_, so later calls
// return false without polling.
bool LineReader::fill(Clock::time_point deadline) {
    if (ended_ || !fd_) return false;
    pollfd entry{fd_.get(), POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, poll_timeout(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        break;
    }
    std::array<char, 4096> chunk{};
    for (;;) {
        const ssize_t got = ::read(fd_.get(), chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ended_ = true;
            return false;
        }
        buffer_.append(chunk.data(), static_cast<std::size_t>(got));
        return true;
    }
}

// The line is returned without its line feed; a trailing fragment with no line feed never comes
// out here, only through rest or available.
std::optional<std::string> LineReader::next_line(Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (const auto end = buffer_.find('\n'); end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return line;
        }
        if (!fill(deadline)) return std::nullopt;
    }
}

// Nothing if the deadline passes before end of stream; the bytes read so far stay in buffer_ for a
// later call.
std::optional<std::string> LineReader::rest(Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    while (fill(deadline)) {
    }
    if (!ended_) return std::nullopt;
    return std::exchange(buffer_, {});
}

// A deadline of now gives poll a zero timeout, so only bytes already waiting are read.
std::string LineReader::available() {
    while (fill(Clock::now())) {
    }
    return std::exchange(buffer_, {});
}

ToolProcess::ToolProcess(const std::vector<std::string>& args, Console console)
    : ToolProcess(Program{TALLYVANE_BINARY}, args, console) {}

ToolProcess::ToolProcess(const Program& run, const std::vector<std::string>& args, Console console) {
    SpawnActions actions;
    SpawnAttributes attributes;
    // Without these flags the signal defaults and mask set below would not be applied.
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    Pipe out;
    Pipe err;
    UniqueFd terminal;
    if (console == Console::Terminal) {
        terminal = open_terminal();
        const std::string device = terminal_device(terminal.get());
        // A new session whose first terminal opened becomes its controlling terminal, so the
        // keys typed on it (Ctrl-C, Ctrl-S, Ctrl-Q) act on the tool as on a real console.
        flags |= POSIX_SPAWN_SETSID;
        // After setsid this is the first terminal the child opens, so it becomes its controlling
        // terminal; standard output and error are duplicates of it.
        check_spawn(::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, device.c_str(), O_RDWR, 0),
                    "posix_spawn_file_actions_addopen");
        check_spawn(::posix_spawn_file_actions_adddup2(actions.get(), STDIN_FILENO, STDOUT_FILENO),
                    "posix_spawn_file_actions_adddup2");
        check_spawn(::posix_spawn_file_actions_adddup2(actions.get(), STDIN_FILENO, STDERR_FILENO),
                    "posix_spawn_file_actions_adddup2");
    } else {
        out = make_pipe();
        err = make_pipe();
        // Filled before the spawn, so the tool meets an already full pipe.
        if (console == Console::FullPipe) fill_pipe(out.write.get());
        if (console == Console::FullErrorPipe) fill_pipe(err.write.get());
        check_spawn(::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0),
                    "posix_spawn_file_actions_addopen");
        check_spawn(::posix_spawn_file_actions_adddup2(actions.get(), out.write.get(), STDOUT_FILENO),
                    "posix_spawn_file_actions_adddup2");
        check_spawn(::posix_spawn_file_actions_adddup2(actions.get(), err.write.get(), STDERR_FILENO),
                    "posix_spawn_file_actions_adddup2");
    }

    // The tool gets default signal handling whatever the test runner has ignored or blocked,
    // so it has to deal with SIGPIPE, SIGINT and SIGTERM itself.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    sigset_t noneBlocked;
    sigemptyset(&noneBlocked);
    check_spawn(::posix_spawnattr_setsigdefault(attributes.get(), &defaults), "posix_spawnattr_setsigdefault");
    check_spawn(::posix_spawnattr_setsigmask(attributes.get(), &noneBlocked), "posix_spawnattr_setsigmask");
    check_spawn(::posix_spawnattr_setflags(attributes.get(), flags), "posix_spawnattr_setflags");

    std::string program = run.path;
    // posix_spawn takes non-const char pointers, so the arguments are copied; argv[0] is the
    // program path and the array ends in a null pointer.
    std::vector<std::string> argStorage = args;
    std::vector<char*> argv{program.data()};
    for (std::string& arg : argStorage) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // Taken just before the spawn, so started_at is never later than the child's start.
    startedAt_ = Clock::now();
    check_spawn(::posix_spawn(&pid_, program.c_str(), actions.get(), attributes.get(), argv.data(), environ),
                "posix_spawn");

    // Through syscall(): this glibc's <sys/pidfd.h> declares pidfd_open without C linkage for C++.
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    // The child is killed and reaped so no unreachable process is left; errno is saved first
    // because kill and waitpid may change it.
    if (pidFd < 0) {
        const int error = errno;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        throw_errno("pidfd_open", error);
    }
    pidFd_.reset(pidFd);
    if (terminal) {
        // A second descriptor on the master for type and resize, while out_ owns the original;
        // both streams arrive on out_ and err_ stays empty.
        keyboard_.reset(::fcntl(terminal.get(), F_DUPFD_CLOEXEC, 0));
        if (!keyboard_) throw_errno("fcntl");
        out_ = LineReader(std::move(terminal));
    } else {
        // The parent's write ends close when out and err leave scope at the end of the
        // constructor, so the readers see end of stream once the child exits.
        out_ = LineReader(std::move(out.read));
        err_ = LineReader(std::move(err.read));
    }
}

// Bytes written to the master arrive as typed keys; a short write throws.
void ToolProcess::type(std::string_view keys) const {
    if (::write(keyboard_.get(), keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) throw_errno("write");
}

void ToolProcess::resize(unsigned short columns, unsigned short rows) const {
    winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    // Without a terminal keyboard_ is empty, the ioctl fails and this throws.
    if (::ioctl(keyboard_.get(), TIOCSWINSZ, &size) != 0) throw_errno("ioctl TIOCSWINSZ");
}

ToolProcess::~ToolProcess() {
    // Already reaped by wait_exit; the pid may belong to another process by now.
    if (status_) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

void ToolProcess::send_signal(int signal) const {
    // Skipped once reaped, so a reused pid is never signalled.
    if (!status_) ::kill(pid_, signal);
}

std::optional<int> ToolProcess::wait_exit(Clock::duration timeout) {
    if (status_) return status_;
    const auto deadline = Clock::now() + timeout;
    // The pidfd becomes readable when the process exits, so waiting needs no signals or polling
    // loop of its own.
    pollfd entry{pidFd_.get(), POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, poll_timeout(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        break;
    }
    int status = 0;
    // WNOHANG reaps the exited child without blocking; the status is cached, so later calls return
    // it again.
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
    status_ = status;
    return status_;
}

}  // namespace tallyvane::blackbox
