#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace tallyvane::judge {

// A directory of its own under $TMPDIR (or /tmp), removed with everything in it at the end.
class TemporaryDirectory {
public:
    // Throws std::runtime_error with the reason when it cannot be made.
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Where Chromium is: the path given, else "chromium" on the PATH. Nothing when there is none
// to run.
std::optional<std::string> find_chromium(const std::optional<std::string>& given);

// Headless Chromium with a profile of its own, its DevTools endpoint on a loopback port it
// picks. Its standard output and error go to a log file, never to the judge's console. It
// runs in a process group of its own, which is killed (SIGKILL) when this goes, and it is
// killed too should the judge die first.
class ChromiumProcess {
public:
    // Throws std::runtime_error with one line when it cannot be started.
    ChromiumProcess(const std::string& executable, const std::filesystem::path& directory);
    ~ChromiumProcess();
    ChromiumProcess(const ChromiumProcess&) = delete;
    ChromiumProcess& operator=(const ChromiumProcess&) = delete;

    // The browser's DevTools endpoint, "PORT" and "/devtools/browser/...", from the
    // DevToolsActivePort file it writes once it listens; nothing before. Throws
    // std::runtime_error with one line once the browser has exited.
    struct Endpoint {
        unsigned short port = 0;
        std::string path;
    };
    std::optional<Endpoint> endpoint();

    // Why the browser is no longer there ("exited with status 1", "killed by signal 9"),
    // nothing while it runs.
    std::optional<std::string> ended();

    // The last line the browser wrote that is not blank, for an error message.
    std::string last_log_line() const;

    void kill();

private:
    std::filesystem::path profile_;
    std::filesystem::path log_;
    pid_t pid_ = -1;
    std::optional<std::string> ended_;
};

}  // namespace tallyvane::judge
