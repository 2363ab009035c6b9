// The reason the judge gives when Chromium ends, read from logs as Chromium writes them.
#include "judge/chromium_log.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using tallyvane::judge::chromium_reason;

// The lines a healthy headless Chromium writes on a server, whatever happens next.
const std::string kWrapper = "/usr/bin/chromium: 9: [: 25275994112: unexpected operator\n";
const std::string kCpuFrequency =
    "[1215/055608.170711:ERROR:third_party/crashpad/crashpad/util/file/file_io_posix.cc:145] open "
    "/sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq: No such file or directory (2)\n"
    "[1215/055608.170783:ERROR:third_party/crashpad/crashpad/util/file/file_io_posix.cc:145] open "
    "/sys/devices/system/cpu/cpu0/cpufreq/scaling_max_freq: No such file or directory (2)\n";
const std::string kDbus =
    "[10283:10331:1215/055617.123386:ERROR:dbus/bus.cc:405] Failed to connect to the bus: Failed to connect to "
    "socket /run/dbus/system_bus_socket: No such file or directory\n"
    "[10283:10283:1215/055617.750738:ERROR:dbus/object_proxy.cc:572] Failed to call method: "
    "org.freedesktop.DBus.NameHasOwner: object_path= /org/freedesktop/DBus: unknown error type: \n";

struct LogCase {
    const char* name;
    std::string log;
    std::optional<std::string> reason;
};

class ChromiumReason : public testing::TestWithParam<LogCase> {};

TEST_P(ChromiumReason, IsTheLineThatSaysWhy) { EXPECT_EQ(chromium_reason(GetParam().log), GetParam().reason); }

INSTANTIATE_TEST_SUITE_P(
    RealLogs, ChromiumReason,
    testing::Values(
        // A TMPDIR too long for its singleton socket: the wrapper first, crashpad's lines last.
        LogCase{"SocketPathTooLong",
                kWrapper +
                    "[9592:9592:1215/055608.043117:FATAL:chrome/browser/process_singleton_posix.cc:315] Socket path "
                    "too long: /builds/a/b/tmp/tallyvane-judge.1.abcdef/tmp/org.chromium.Chromium.Jj8ADi/"
                    "SingletonSocket.\n" +
                    kCpuFrequency,
                "Socket path too long: /builds/a/b/tmp/tallyvane-judge.1.abcdef/tmp/org.chromium.Chromium.Jj8ADi/"
                "SingletonSocket."},
        // The first FATAL line, not a later one it led to.
        LogCase{"FirstFatal",
                "[1:1:1215/055608.043117:FATAL:content/browser/a.cc:1] first\n"
                "[1:1:1215/055608.043118:FATAL:content/browser/b.cc:2] second\n",
                "first"},
        LogCase{"RootWithoutNoSandbox",
                kWrapper +
                    "[10257:10257:1215/055616.498977:ERROR:content/browser/zygote_host/zygote_host_impl_linux.cc:103] "
                    "Running as root without --no-sandbox is not supported. See https://crbug.com/638180.\n",
                "Running as root without --no-sandbox is not supported. See https://crbug.com/638180."},
        // A program that is no browser at all, or a library missing: its own last line.
        LogCase{"NotChromiumsFormat",
                "/opt/chrome/chrome: error while loading shared libraries: libnss3.so: cannot open shared object "
                "file: No such file or directory\n",
                "/opt/chrome/chrome: error while loading shared libraries: libnss3.so: cannot open shared object "
                "file: No such file or directory"},
        // Killed: nothing but the lines of every run, so no reason rather than a wrong one.
        LogCase{"OnlyNoise", kWrapper + kDbus + kCpuFrequency, std::nullopt},
        LogCase{"Empty", "", std::nullopt},
        LogCase{"BlankLines", "\n  \n\r\n", std::nullopt},
        // No newline at the end, control characters, a message too long for one line.
        LogCase{"LastLineCut", "[1:1:1215/055608.043117:FATAL:a.cc:1] tab\there", "tab here"},
        LogCase{"Long", "[1:1:1215/055608.043117:FATAL:a.cc:1] " + std::string(300, 'x') + "\n",
                std::string(200, 'x') + "..."}),
    [](const testing::TestParamInfo<LogCase>& info) { return std::string(info.param.name); });

}  // namespace
