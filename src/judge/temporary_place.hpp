#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tallyvane::judge {

// Where the judge's temporary directory goes, and which directories judges killed before they
// could remove theirs left behind. The choices only: the caller looks at the file system.

// Chromium's temporary files go to this directory under the judge's own.
inline constexpr std::string_view kChromiumTemporary = "tmp";

// The longest base directory under which Chromium's sockets still fit a socket address:
// Chromium refuses to start ("Socket path too long") when its singleton socket,
// BASE/tallyvane-judge.PID.XXXXXX/tmp/org.chromium.Chromium.XXXXXX/SingletonSocket, does not.
std::size_t longest_base();

// The first of $TMPDIR (when set and short enough), /tmp, /var/tmp and /dev/shm that usable()
// takes (a directory the judge may write to); /tmp when none is.
std::string temporary_base(std::optional<std::string_view> tmpdir,
                           const std::function<bool(const std::string&)>& usable);

// The mkdtemp pattern of the judge's directory: BASE/tallyvane-judge.PID.XXXXXX, so that a
// directory names the judge it belongs to.
std::string temporary_pattern(const std::string& base, pid_t pid);

// The judge a directory's name says it belongs to: PID of "tallyvane-judge.PID.XXXXXX".
std::optional<pid_t> temporary_owner(std::string_view name);

// An entry of the base directory, as lstat sees it (a link is not a directory).
struct BaseEntry {
    std::string name;
    bool directory = false;
    uid_t owner = 0;
};

// Whether the entry is a judge's directory left behind: a directory (not a link to one) of
// ours by its name and owner, whose judge no longer runs.
bool left_behind(const BaseEntry& entry, uid_t us, const std::function<bool(pid_t)>& running);

}  // namespace tallyvane::judge
