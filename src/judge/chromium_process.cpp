#include "judge/chromium_process.hpp"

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

TemporaryDirectory::TemporaryDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tallyvane-judge.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary directory " + pattern + ": " + std::strerror(errno));
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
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
    if (geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Its own temporary files go with the directory too, also when it is killed.
    const std::filesystem::path temporary = directory / "tmp";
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

void ChromiumProcess::kill() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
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

std::optional<std::string> ChromiumProcess::ended_within(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!ended() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ended_;
}

std::string ChromiumProcess::last_log_line() const {
    std::ifstream file(log_);
    std::string line, last;
    while (std::getline(file, line))
        if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
    constexpr std::size_t kLongest = 200;
    if (last.size() > kLongest) last = last.substr(0, kLongest) + "...";
    for (char& c : last)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return last;
}

}  // namespace tallyvane::judge
