#include "judge/chromium_log.hpp"

#include <array>
#include <cctype>

namespace tallyvane::judge {

namespace {

// A line of Chromium's own log: "[PID:TID:MMDD/HHMMSS.micros:LEVEL:source.cc:LINE] message"
// (crashpad's go without PID and TID).
struct LogLine {
    std::string_view level;
    std::string_view source;
    std::string_view message;
};

std::optional<LogLine> read_log_line(std::string_view line) {
    if (!line.starts_with('[')) return std::nullopt;
    const auto close = line.find("] ");
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view head = line.substr(1, close - 1);
    // LEVEL and source are the fields after the time, which is the one with a '/'.
    const auto time = head.find('/');
    if (time == std::string_view::npos) return std::nullopt;
    const auto levelStart = head.find(':', time);
    if (levelStart == std::string_view::npos) return std::nullopt;
    const auto levelEnd = head.find(':', levelStart + 1);
    if (levelEnd == std::string_view::npos) return std::nullopt;
    const auto sourceEnd = head.rfind(':');
    return LogLine{head.substr(levelStart + 1, levelEnd - levelStart - 1),
                   head.substr(levelEnd + 1, sourceEnd > levelEnd ? sourceEnd - levelEnd - 1 : 0),
                   line.substr(close + 2)};
}

// What a headless Chromium on a server or in a container says on every run, whatever happens.
bool is_noise(const LogLine& line) {
    constexpr std::array kNoisySources{"dbus/", "third_party/crashpad/", "components/viz/", "gpu/"};
    for (const std::string_view source : kNoisySources)
        if (line.source.starts_with(source)) return true;
    return false;
}

// Debian's /usr/bin/chromium is a shell script, whose own complaints ("/usr/bin/chromium: 9:
// [: 25275994112: unexpected operator") say nothing about the browser.
bool is_wrapper_noise(std::string_view line) {
    const auto colon = line.find(": ");
    if (colon == std::string_view::npos || !line.substr(0, colon).ends_with("chromium")) return false;
    const std::string_view rest = line.substr(colon + 2);
    const auto digits = rest.find_first_not_of("0123456789");
    return digits != 0 && digits != std::string_view::npos && rest.substr(digits).starts_with(": ");
}

std::string one_line(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    constexpr std::size_t kLongest = 200;
    std::string line(text.substr(0, kLongest));
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    if (text.size() > kLongest) line += "...";
    return line;
}

}  // namespace

std::optional<std::string> chromium_reason(std::string_view log) {
    std::optional<std::string> lastError;
    while (!log.empty()) {
        const auto end = log.find('\n');
        const std::string_view line = log.substr(0, end);
        log.remove_prefix(end == std::string_view::npos ? log.size() : end + 1);
        if (line.find_first_not_of(" \t\r") == std::string_view::npos || is_wrapper_noise(line)) continue;
        const auto read = read_log_line(line);
        if (!read) {
            lastError = one_line(line);  // not Chromium's log format: a line of the system's
            continue;
        }
        if (read->level == "FATAL") return one_line(read->message);
        if (read->level == "ERROR" && !is_noise(*read)) lastError = one_line(read->message);
    }
    return lastError;
}

}  // namespace tallyvane::judge
