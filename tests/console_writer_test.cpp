#include "console.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

namespace tallyvane {
namespace {

using namespace std::chrono_literals;

// A pipe standing in for the terminal; both ends close with it.
class Console {
public:
    Console() {
        if (::pipe2(fds_.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    }
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;
    ~Console() {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    int writeEnd() const { return fds_[1]; }

    // Fills the smallest pipe the system allows, as a terminal paused with Ctrl-S or a reader
    // that stopped reading: the next write blocks. Gives the number of filler bytes.
    std::size_t stop_taking_lines() {
        ::fcntl(fds_[1], F_SETPIPE_SZ, 4096);
        const int flags = ::fcntl(fds_[1], F_GETFL);
        ::fcntl(fds_[1], F_SETFL, flags | O_NONBLOCK);
        std::size_t filled = 0;
        for (ssize_t n; (n = ::write(fds_[1], "x", 1)) > 0;) filled += static_cast<std::size_t>(n);
        ::fcntl(fds_[1], F_SETFL, flags);
        return filled;
    }

    // The next n bytes, waiting 5 s at most; fewer if they do not come.
    std::string read(std::size_t n) {
        std::string got;
        std::array<char, 4096> chunk{};
        while (got.size() < n) {
            pollfd entry{fds_[0], POLLIN, 0};
            if (::poll(&entry, 1, 5000) <= 0) break;
            const ssize_t size = ::read(fds_[0], chunk.data(), std::min(chunk.size(), n - got.size()));
            if (size <= 0) break;
            got.append(chunk.data(), static_cast<std::size_t>(size));
        }
        return got;
    }

    // What is in the pipe now, without waiting.
    std::string available() {
        std::string got;
        std::array<char, 4096> chunk{};
        for (pollfd entry{fds_[0], POLLIN, 0}; ::poll(&entry, 1, 0) > 0;) {
            const ssize_t size = ::read(fds_[0], chunk.data(), chunk.size());
            if (size <= 0) break;
            got.append(chunk.data(), static_cast<std::size_t>(size));
        }
        return got;
    }

    // The next line without its line feed, or what came before the wait ran out.
    std::string line() {
        std::string got;
        while (!got.ends_with('\n')) {
            const std::string byte = read(1);
            if (byte.empty()) return got;
            got += byte;
        }
        got.pop_back();
        return got;
    }

private:
    std::array<int, 2> fds_{};
};

TEST(ConsoleWriter, WritesEachLineWholeAndInOrder) {
    Console out;
    ConsoleWriter writer(out.writeEnd());
    writer.line("Sent: {}");
    writer.line("Home team scored! New score: 3-0");
    EXPECT_TRUE(writer.drain_for(5s));
    EXPECT_EQ(out.read(42), "Sent: {}\nHome team scored! New score: 3-0\n");
}

TEST(ConsoleWriter, ABlockedConsoleHoldsUpNobodyAndLearnsWhatItMissed) {
    Console out;
    ConsoleWriter writer(out.writeEnd(), 5);
    const std::size_t filler = out.stop_taking_lines();

    for (int i = 1; i <= 20; ++i) writer.line("line " + std::to_string(i));
    EXPECT_FALSE(writer.drain_for(50ms));

    // The console takes lines again: the ones kept, in order, then how many were dropped.
    EXPECT_EQ(out.read(filler).size(), filler);
    int kept = 0;
    std::string line;
    while ((line = out.line()) == "line " + std::to_string(kept + 1)) ++kept;
    // The line being written when the pipe filled, and the queue's five.
    EXPECT_GE(kept, 5);
    EXPECT_LE(kept, 6);
    EXPECT_EQ(line, "Console output was blocked: " + std::to_string(20 - kept) + " lines dropped");

    writer.line("line 21");
    EXPECT_EQ(out.line(), "line 21");
    EXPECT_TRUE(writer.drain_for(1s));
}

// Ending the writer while the console is paused waits for the line under way, if any, and
// writes none of those still waiting.
TEST(ConsoleWriter, EndingItOnAPausedConsoleWaitsForOneLineAtMost) {
    Console out;
    std::optional<ConsoleWriter> writer(std::in_place, out.writeEnd());
    const std::size_t filler = out.stop_taking_lines();
    for (int i = 1; i <= 3; ++i) writer->line("line " + std::to_string(i));

    writer->stop();
    std::thread ending([&] { writer.reset(); });
    EXPECT_EQ(out.read(filler).size(), filler);  // the console takes lines again
    ending.join();
    const std::string after = out.available();
    EXPECT_TRUE(after.empty() || after == "line 1\n") << after;
}

}  // namespace
}  // namespace tallyvane
