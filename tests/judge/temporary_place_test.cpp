// Where the judge's temporary directory goes, and which directories left behind it removes.
#include "judge/temporary_place.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <sys/un.h>

namespace {

using namespace tallyvane::judge;

const auto kAnyDirectory = [](const std::string&) { return true; };

TEST(TemporaryBase, ChromiumsSocketFitsUnderTheLongestBase) {
    // The path of Chromium's singleton socket in the worst case: a base as long as allowed and
    // the longest pid.
    const std::string base(longest_base(), 'b');
    const std::string socket =
        temporary_pattern(base, 4194304) + "/" + std::string(kChromiumTemporary) + "/org.chromium.Chromium.XXXXXX/SingletonSocket";
    EXPECT_EQ(socket.size() + 1, sizeof(sockaddr_un::sun_path));
}

TEST(TemporaryBase, IsTmpdirWhenShortEnoughElseTheFirstUsableFallback) {
    const std::string longest = "/" + std::string(longest_base() - 1, 't');
    EXPECT_EQ(temporary_base("/tmp/user/1000", kAnyDirectory), "/tmp/user/1000");
    EXPECT_EQ(temporary_base("/tmp/user/1000/", kAnyDirectory), "/tmp/user/1000");
    EXPECT_EQ(temporary_base(longest, kAnyDirectory), longest);
    EXPECT_EQ(temporary_base(longest + "t", kAnyDirectory), "/tmp");
    EXPECT_EQ(temporary_base("/builds/group/project/" + std::string(180, 'x'), kAnyDirectory), "/tmp");
    EXPECT_EQ(temporary_base(std::nullopt, kAnyDirectory), "/tmp");
    EXPECT_EQ(temporary_base("", kAnyDirectory), "/tmp");
    // A TMPDIR that is not there, and a /tmp that cannot be written to.
    const std::set<std::string> usable{"/var/tmp", "/dev/shm"};
    const auto only = [&](const std::string& path) { return usable.contains(path); };
    EXPECT_EQ(temporary_base("/nonexistent", only), "/var/tmp");
    EXPECT_EQ(temporary_base("/nonexistent", [](const std::string& path) { return path == "/dev/shm"; }), "/dev/shm");
    EXPECT_EQ(temporary_base("/nonexistent", [](const std::string&) { return false; }), "/tmp");
}

TEST(TemporaryOwner, IsThePidInTheName) {
    EXPECT_EQ(temporary_pattern("/tmp", 4242), "/tmp/tallyvane-judge.4242.XXXXXX");
    EXPECT_EQ(temporary_owner("tallyvane-judge.4242.a1B2c3"), 4242);
    EXPECT_EQ(temporary_owner("tallyvane-judge.4194304.a1B2c3"), 4194304);
    for (const char* other : {"tallyvane-judge.a1B2c3",           // an older judge's, without its pid
                              "tallyvane-judge..a1B2c3", "tallyvane-judge.0.a1B2c3", "tallyvane-judge.-5.a1B2c3",
                              "tallyvane-judge.12x.a1B2c3", "tallyvane-judge.12.a1B2c", "tallyvane-judge.12.a1B2c3d",
                              "tallyvane-judge.12345678.a1B2c3", "tallyvane-judge.99999999999999999999.a1B2c3",
                              "other.4242.a1B2c3", "org.chromium.Chromium.a1B2c3"})
        EXPECT_EQ(temporary_owner(other), std::nullopt) << other;
}

TEST(LeftBehind, IsOurDirectoryWhoseJudgeIsGone) {
    constexpr uid_t us = 1000;
    const std::set<pid_t> runningPids{100, 200};
    const auto running = [&](pid_t pid) { return runningPids.contains(pid); };
    struct Case {
        BaseEntry entry;
        bool removed;
    } cases[] = {
        {{"tallyvane-judge.300.a1B2c3", true, us}, true},
        {{"tallyvane-judge.100.a1B2c3", true, us}, false},    // its judge still runs
        {{"tallyvane-judge.300.a1B2c3", false, us}, false},   // a link or a file, not a directory
        {{"tallyvane-judge.300.a1B2c3", true, 0}, false},     // another user's
        {{"tallyvane-judge.a1B2c3", true, us}, false},        // no pid to tell whose it is
        {{"chromium.300.a1B2c3", true, us}, false},
    };
    for (const auto& [entry, removed] : cases)
        EXPECT_EQ(left_behind(entry, us, running), removed) << entry.name << " " << entry.directory << " " << entry.owner;
}

}  // namespace
