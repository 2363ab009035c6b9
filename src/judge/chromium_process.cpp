#include "judge/chromium_process.hpp"

#include "judge/chromium_log.hpp"
#include "judge/temporary_place.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tallyvane::judge {

namespace {

bool usable_base(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && access(path.c_str(), W_OK | X_OK) == 0;
}

bool running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

std::string temporary_base() {
    const char* tmpdir = std::getenv("TMPDIR");
    return temporary_base(tmpdir != nullptr ? std::optional<std::string_view>(tmpdir) : std::nullopt, usable_base);
}

void remove_left_behind(const std::string& base) {
    const uid_t us = geteuid();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
        struct stat info {};
        if (lstat(entry.path().c_str(), &info) != 0) continue;
        const BaseEntry found{entry.path().filename().string(), S_ISDIR(info.st_mode), info.st_uid};
        // remove_all follows no link: a link put in a directory's place goes, not what it names.
        std::error_code ignored;
        if (left_behind(found, us, running)) std::filesystem::remove_all(entry.path(), ignored);
    }
}

TemporaryDirectory::TemporaryDirectory(const std::string& base) {
    std::string pattern = temporary_pattern(base, getpid());
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary directory " + pattern + ": " + std::strerror(errno));
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

namespace {

// A process that is gone, or dead and not yet reaped.
bool gone(pid_t process) {
    if (::kill(process, 0) != 0) return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto state = line.rfind(") ");
    return state != std::string::npos && state + 2 < line.size() && line[state + 2] == 'Z';
}

}  // namespace

void TemporaryDirectory::remove_after(pid_t process) {
    const pid_t child = fork();
    if (child < 0) return;  // the destructor removes it
    if (child == 0) {
        // A grandchild in a session of its own, not the judge's child: no terminal's Ctrl-C
        // reaches it, nobody waits for it, and it holds none of the judge's descriptors, so
        // that whoever reads the judge's output sees its end when the judge ends.
        setsid();
        if (fork() != 0) _exit(0);
        const int null = open("/dev/null", O_RDWR);
        for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(null, fd);
        close_range(3, ~0U, 0);
        constexpr auto kLongest = std::chrono::seconds(5);
        const auto until = std::chrono::steady_clock::now() + kLongest;
        while (process > 0 && !gone(process) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
        _exit(0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    path_.clear();
}

std::optional<std::string> find_chromium(const std::optional<std::string>& given) {
    if (given) return access(given->c_str(), X_OK) == 0 ? given : std::nullopt;
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const auto colon = rest.find(':');
        std::string directory(rest.substr(0, colon));
        const std::string candidate = (directory.empty() ? "." : directory) + "/chromium";
        struct stat info {};
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) close(fd_);
}

namespace {

// A pipe whose two ends close on exec, each numbered above the descriptors the browser is
// given (3 and 4), so that moving those into place overwrites neither.
std::array<UniqueFd, 2> high_pipe() {
    std::array<int, 2> ends{};
    if (pipe2(ends.data(), O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("cannot start Chromium: ") + std::strerror(errno));
    std::array<UniqueFd, 2> high;
    for (std::size_t i = 0; i < 2; ++i) {
        const UniqueFd low(ends[i]);
        high[i] = UniqueFd(fcntl(low.get(), F_DUPFD_CLOEXEC, 10));
        if (high[i].get() < 0) throw std::runtime_error(std::string("cannot start Chromium: ") + std::strerror(errno));
    }
    return high;
}

std::string exit_reason(int status) {
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("killed by signal ") + std::to_string(WTERMSIG(status)) + " (" +
                                    sigabbrev_np(WTERMSIG(status)) + ")";
    return "ended";
}

}  // namespace

ChromiumProcess::ChromiumProcess(const std::string& executable, const std::filesystem::path& directory)
    : profile_(directory / "profile"), log_(directory / "chromium.log") {
    std::vector<std::string> args{
        executable,
        "--headless",
        "--remote-debugging-pipe",
        "--user-data-dir=" + profile_.string(),
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-extensions",
        // A display page keeps its timers and frames at full rate though nobody looks at it.
        "--disable-background-timer-throttling",
        "--disable-renderer-backgrounding",
        "--disable-backgrounding-occluded-windows",
        "--window-size=1920,1080",
        "--hide-scrollbars",
        "--mute-audio",
        // Shared memory in its temporary directory, not /dev/shm, which a container keeps small.
        "--disable-dev-shm-usage",
        "about:blank",
    };
    // Chromium refuses to run as root in its sandbox.
    if (runs_without_sandbox()) args.insert(args.begin() + 1, "--no-sandbox");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Its own temporary files go with the directory too, also when it is killed.
    const std::filesystem::path temporary = directory / kChromiumTemporary;
    std::filesystem::create_directory(temporary);
    std::vector<std::string> environment{"TMPDIR=" + temporary.string()};
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (!std::string_view(*variable).starts_with("TMPDIR=")) environment.emplace_back(*variable);
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);

    const UniqueFd log(open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (log.get() < 0) throw std::runtime_error("cannot write " + log_.string() + ": " + std::strerror(errno));
    // The browser reads the protocol's messages from descriptor 3 and writes its own to 4.
    auto [commandsIn, commandsOut] = high_pipe();
    auto [answersIn, answersOut] = high_pipe();
    // exec's failure comes back through this pipe; success closes it.
    auto [failedIn, failedOut] = high_pipe();
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);  // the judge went before the line above
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        dup2(log.get(), STDOUT_FILENO);
        dup2(log.get(), STDERR_FILENO);
        dup2(commandsIn.get(), 3);
        dup2(answersOut.get(), 4);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        std::signal(SIGPIPE, SIG_DFL);
        execve(argv[0], argv.data(), envp.data());
        const int error = errno;
        (void)!write(failedOut.get(), &error, sizeof error);
        _exit(127);
    }
    const int forkError = errno;
    failedOut = UniqueFd();
    if (pid_ < 0) throw std::runtime_error(std::string("cannot start Chromium: ") + std::strerror(forkError));
    setpgid(pid_, pid_);  // either side may get there first
    int execError = 0;
    if (read(failedIn.get(), &execError, sizeof execError) == sizeof execError) {
        kill();
        throw std::runtime_error("cannot run " + executable + ": " + std::strerror(execError));
    }
    commands_ = std::move(commandsOut);
    answers_ = std::move(answersIn);
}

ChromiumProcess::~ChromiumProcess() { kill(); }

bool runs_without_sandbox() { return geteuid() == 0; }

void ChromiumProcess::kill_soon() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
}

pid_t ChromiumProcess::let_go() {
    if (pid_ <= 0) return 0;
    kill_soon();
    return std::exchange(pid_, -1);
}

void ChromiumProcess::kill() {
    if (pid_ <= 0) return;
    kill_soon();
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    if (!ended_) ended_ = exit_reason(status);
    pid_ = -1;
}

std::optional<std::string> ChromiumProcess::ended() {
    if (pid_ > 0) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            ended_ = exit_reason(status);
            ::kill(-pid_, SIGKILL);  // whatever it started
            pid_ = -1;
        }
    }
    return ended_;
}

std::optional<std::string> ChromiumProcess::reason() const {
    // The reason comes early in the log, and the end of a long log says the most otherwise: at
    // most the first and the last 256 KiB are read.
    constexpr std::streamoff kPart = 256 * 1024;
    std::ifstream file(log_, std::ios::binary);
    std::string head(kPart, '\0');
    file.read(head.data(), kPart);
    head.resize(static_cast<std::size_t>(file.gcount()));
    if (auto said = chromium_reason(head); said || head.size() < static_cast<std::size_t>(kPart)) return said;
    file.clear();
    file.seekg(-kPart, std::ios::end);
    std::string tail(kPart, '\0');
    file.read(tail.data(), kPart);
    tail.resize(static_cast<std::size_t>(file.gcount()));
    return chromium_reason(tail);
}

}  // namespace tallyvane::judge
