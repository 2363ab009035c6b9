/*
 * Decides where the judge's temporary directory goes and recognises directories that earlier
 * judges left behind, without touching the file system: the caller passes usable() and running()
 * as its probes. longest_base bounds the base so that Chromium's socket path fits, temporary_base
 * picks the base, temporary_pattern names the directory after the judge's pid, and temporary_owner
 * reads that pid back for left_behind.
 */
#include "judge/temporary_place.hpp"

#include <array>
#include <charconv>
#include <sys/un.h>

namespace tallyvane::judge {

namespace {

constexpr std::string_view kPrefix = "tallyvane-judge.";
constexpr std::size_t kLongestPid = 7;  // Linux's pid_max is at most 4194304
constexpr std::string_view kRandom = "XXXXXX";

}  // namespace

// With Linux's 108-byte sun_path: room is 107, ours is 1+16+7+1+6 = 31, Chromium's is 1+3+23+6+16
// = 49, which leaves 27.
std::size_t longest_base() {
    constexpr std::size_t room = sizeof(sockaddr_un::sun_path) - 1;  // the address ends with a zero byte
    const std::size_t ours = 1 + kPrefix.size() + kLongestPid + 1 + kRandom.size();
    const std::size_t chromiums = 1 + kChromiumTemporary.size() + std::string_view("/org.chromium.Chromium.").size() +
                                  kRandom.size() + std::string_view("/SingletonSocket").size();
    return room - ours - chromiums;
}

std::string temporary_base(std::optional<std::string_view> tmpdir,
                           const std::function<bool(const std::string&)>& usable) {
    if (tmpdir && !tmpdir->empty()) {
        std::string given(*tmpdir);
        while (given.size() > 1 && given.back() == '/') given.pop_back();
        if (given.size() <= longest_base() && usable(given)) return given;
    }
    for (const char* fallback : {"/tmp", "/var/tmp", "/dev/shm"})
        if (usable(fallback)) return fallback;
    // This is reached when usable() refuses every candidate, so the caller always gets a base.
    return "/tmp";
}

std::string temporary_pattern(const std::string& base, pid_t pid) {
    return base + (base.ends_with('/') ? "" : "/") + std::string(kPrefix) + std::to_string(pid) + "." +
           std::string(kRandom);
}

std::optional<pid_t> temporary_owner(std::string_view name) {
    if (!name.starts_with(kPrefix)) return std::nullopt;
    name.remove_prefix(kPrefix.size());
    const auto dot = name.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot > kLongestPid || name.size() - dot - 1 != kRandom.size())
        return std::nullopt;
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + dot, pid);
    // from_chars takes no '+', and pid <= 0 rejects "0" and "-5", so "tallyvane-judge.1234.abcDEF"
    // gives 1234.
    if (error != std::errc() || end != name.data() + dot || pid <= 0) return std::nullopt;
    return pid;
}

bool left_behind(const BaseEntry& entry, uid_t us, const std::function<bool(pid_t)>& running) {
    if (!entry.directory || entry.owner != us) return false;
    const auto pid = temporary_owner(entry.name);
    return pid && !running(*pid);
}

}  // namespace tallyvane::judge
