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

namespace {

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
        "--remote-debugging-port=0",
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

    const int log = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log < 0) throw std::runtime_error("cannot write " + log_.string() + ": " + std::strerror(errno));
    // exec's failure comes back through this pipe; success closes it.
    std::array<int, 2> failed{};
    if (pipe2(failed.data(), O_CLOEXEC) != 0) {
        close(log);
        throw std::runtime_error(std::string("cannot start Chromium: ") + std::strerror(errno));
    }
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);  // the judge went before the line above
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        std::signal(SIGPIPE, SIG_DFL);
        execve(argv[0], argv.data(), envp.data());
        const int error = errno;
        (void)!write(failed[1], &error, sizeof error);
        _exit(127);
    }
    const int forkError = errno;
    close(log);
    close(failed[1]);
    if (pid_ < 0) {
        close(failed[0]);
        throw std::runtime_error(std::string("cannot start Chromium: ") + std::strerror(forkError));
    }
    setpgid(pid_, pid_);  // either side may get there first
    int execError = 0;
    const auto got = read(failed[0], &execError, sizeof execError);
    close(failed[0]);
    if (got == sizeof execError) {
        kill();
        throw std::runtime_error("cannot run " + executable + ": " + std::strerror(execError));
    }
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

std::optional<ChromiumProcess::Endpoint> ChromiumProcess::endpoint() {
    // Written whole once the endpoint listens: a port line and a path line.
    std::ifstream file(profile_ / "DevToolsActivePort");
    std::string port, path;
    if (file && std::getline(file, port) && std::getline(file, path) && path.starts_with('/')) {
        try {
            const int value = std::stoi(port);
            if (value > 0 && value < 65536) return Endpoint{static_cast<unsigned short>(value), path};
        } catch (const std::exception&) {
        }
    }
    if (const auto why = ended()) {
        const std::string said = last_log_line();
        throw std::runtime_error("Chromium " + *why + " at start-up" + (said.empty() ? "" : ": " + said));
    }
    return std::nullopt;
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
