#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>

namespace tallyvane::judge {

// Where the judge's temporary directory goes: $TMPDIR, or /tmp when that is unset or too long
// for Chromium's sockets (see temporary_base in temporary_place.hpp).
std::string temporary_base();

// Removes the directories under base that judges killed before they could remove their own
// left behind (those of this user whose judge no longer runs), following no link.
void remove_left_behind(const std::string& base);

// A directory of its own under base, BASE/tallyvane-judge.PID.XXXXXX, removed with everything in
// it at the end.
class TemporaryDirectory {
public:
    // Throws std::runtime_error with the reason when it cannot be made.
    explicit TemporaryDirectory(const std::string& base);
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Leaves the removal to a process of its own, so that the judge can end at once: it waits
    // for `process` (the browser, killed; 0: none) to be gone, for at most a few seconds, and
    // removes the directory. Removed here, in the end, when no such process can be started.
    void remove_after(pid_t process);

private:
    std::filesystem::path path_;
};

// Where Chromium is: the path given, else "chromium" on the PATH. Nothing when there is none
// to run.
std::optional<std::string> find_chromium(const std::optional<std::string>& given);

// Chromium runs without its sandbox, which refuses root.
bool runs_without_sandbox();

// A file descriptor, closed when this goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd();
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// Headless Chromium with a profile and temporary files of its own, driven through its DevTools
// protocol on a pair of pipes (only the judge holds their ends, so no other program on the
// machine can reach the browser). Its standard output and error go to a log file, never to the
// judge's console. It runs in a process group of its own, which is killed (SIGKILL) when this
// goes, and it is killed too should the judge die first.
class ChromiumProcess {
public:
    // Throws std::runtime_error with one line when it cannot be started.
    ChromiumProcess(const std::string& executable, const std::filesystem::path& directory);
    ~ChromiumProcess();
    ChromiumProcess(const ChromiumProcess&) = delete;
    ChromiumProcess& operator=(const ChromiumProcess&) = delete;

    // The judge's ends of the DevTools pipes: messages to the browser, and from it; once each.
    UniqueFd take_commands() { return std::move(commands_); }
    UniqueFd take_answers() { return std::move(answers_); }

    // Why the browser is no longer there ("exited with status 1", "killed by signal 9 (KILL)"),
    // nothing while it runs.
    std::optional<std::string> ended();

    // Why the browser ended, as its log says (see chromium_reason); nothing when it says none.
    std::optional<std::string> reason() const;

    // Kills the browser and waits for it to go.
    void kill();
    // Kills it without waiting for it to go, and forgets it: whoever reaps the judge's
    // children once the judge has ended reaps it. Gives its process (0: none).
    pid_t let_go();

private:
    void kill_soon();

    std::filesystem::path profile_;
    std::filesystem::path log_;
    pid_t pid_ = -1;
    std::optional<std::string> ended_;
    UniqueFd commands_;
    UniqueFd answers_;
};

}  // namespace tallyvane::judge
