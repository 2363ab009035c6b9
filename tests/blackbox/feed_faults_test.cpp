// The feed through the faults of an ordinary test bench: a hosts file that lists ::1 first, a
// link that goes away for a moment, a name nobody can look up or a name service that is slow to
// answer, a process stopped for seconds; and the feed's clock over half a minute. Each case runs
// in a network namespace of its own; those that change the machine's files also get a mount
// namespace.

#include "loopback.hpp"
#include "tool_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tallyvane::blackbox {
namespace {

using namespace std::chrono_literals;

constexpr auto kServingTimeout = 5s;

// From here on this process and the programs it starts see `contents` at `path` (e.g. a hosts
// file of the test's own); the machine's file is untouched. False where no mount namespace
// may be made (not root).
bool see_file_as(const std::string& path, const std::string& contents) {
    static const bool privateMounts =
        ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (!privateMounts) return false;
    char name[] = "/tmp/tallyvane-file-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) return false;
    ::close(fd);
    std::ofstream(name) << contents;
    const bool bound = ::mount(name, path.c_str(), nullptr, MS_BIND, nullptr) == 0;
    ::unlink(name);  // the bind mount keeps the file
    return bound;
}

// Runs a command of the iproute2 suite inside the test's own network.
void ip(const std::string& arguments) { ASSERT_EQ(std::system(("ip " + arguments).c_str()), 0) << arguments; }

int main_clock(const std::string& datagram) {
    const std::string key = R"("mainClock":)";
    const auto at = datagram.find(key);
    return at == std::string::npos ? -1 : std::stoi(datagram.substr(at + key.size()));
}

bool running_clock_started(ToolProcess& tool) {
    const auto answer = exchange(request("POST", "/start"));
    return answer && answer->body == "Counter started" && tool.running();
}

TEST(FeedFaults, LocalhostWithIpv6FirstInTheHostsFileReachesTheDisplayOnIpv4) {
    if (!see_file_as("/etc/hosts", "::1 localhost ip6-localhost\n127.0.0.1 localhost\n"))
        GTEST_SKIP() << "needs a mount namespace (root)";
    Display display;
    const std::string destination = "localhost:" + std::to_string(display.port());
    ToolProcess tool({destination});
    ASSERT_TRUE(wait_until_serving(tool, kServingTimeout));
    for (int datagram = 1; datagram <= 2; ++datagram) ASSERT_TRUE(display.receive(kCycleTimeout)) << datagram;
    EXPECT_EQ(tool.err().available(), "");
}

// The display's address goes away for about two seconds ("Network is unreachable") and comes
// back: one line when the feed is interrupted, the control page says so meanwhile, one line when
// it resumes, and the match kept running all along.
TEST(FeedFaults, ALinkDownForTwoSecondsInterruptsTheFeedAndTheMatchGoesOn) {
    ip("addr add 10.99.0.2/32 dev lo");
    Display display(0, true);
    ToolProcess tool({"10.99.0.2:" + std::to_string(display.port())});
    ASSERT_TRUE(wait_until_serving(tool, kServingTimeout));
    ASSERT_TRUE(running_clock_started(tool));
    std::optional<std::string> before;
    // The first datagram may still show the clock stopped; the second shows it running.
    for (int datagram = 1; datagram <= 2; ++datagram) ASSERT_TRUE(before = display.receive(kCycleTimeout));

    ip("addr del 10.99.0.2/32 dev lo");
    EXPECT_EQ(tool.err().next_line(kCycleTimeout), "Feed interrupted: Network is unreachable");
    const auto view = exchange(request("GET", "/state"));
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->body.ends_with("        <p>Feed interrupted: Network is unreachable</p>\n    ")) << view->body;
    std::this_thread::sleep_for(1500ms);  // the link stays down for about two seconds
    EXPECT_EQ(tool.err().available(), "") << "one line for the whole interruption";
    ip("addr add 10.99.0.2/32 dev lo");

    const auto resumed = tool.err().next_line(kCycleTimeout);
    ASSERT_TRUE(resumed);
    int notSent = 0;
    ASSERT_EQ(std::sscanf(resumed->c_str(), "Feed resumed: %d datagrams not sent", &notSent), 1) << *resumed;
    EXPECT_GE(notSent, 2);
    const auto after = display.receive(kCycleTimeout);
    ASSERT_TRUE(after);
    // Every cycle ticked, sent or not: the clock moved once per cycle since the last datagram.
    EXPECT_EQ(main_clock(*before) - main_clock(*after), notSent + 1) << *before << "\n" << *after;
    const auto running = exchange(request("GET", "/state"));
    ASSERT_TRUE(running);
    EXPECT_TRUE(running->body.ends_with(" seconds</p>\n    ")) << running->body;
}

TEST(FeedFaults, ANameNobodyCanLookUpInterruptsOnceAndTheToolKeepsServing) {
    // Nothing answers name questions here, whatever the machine's own resolver is.
    if (!see_file_as("/etc/resolv.conf", "nameserver 127.0.0.1\n")) GTEST_SKIP() << "needs a mount namespace (root)";
    ToolProcess tool({"display.invalid:25835"});
    ASSERT_TRUE(wait_until_serving(tool, kServingTimeout));
    const auto line = tool.err().next_line(kCycleTimeout);
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->starts_with("Feed interrupted: ")) << *line;
    std::this_thread::sleep_for(5s);
    EXPECT_EQ(tool.err().available(), "");
    const auto answer = exchange(request("POST", "/increment_away"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "Away score: 1");
    const auto view = exchange(request("GET", "/state"));
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->body.ends_with("        <p>" + *line + "</p>\n    ")) << view->body;
    EXPECT_TRUE(tool.running());
}

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Half a minute of running clock: each datagram within 100 ms of its second counted from the
// first, and no time gained or lost over the run (the last five where the first five were, a
// median of each against one late wake-up of a busy machine).
TEST(FeedSchedule, KeepsTheSecondsOfAFixedScheduleOverHalfAMinute) {
    Display display;
    ToolProcess tool({display.address()});
    ASSERT_TRUE(wait_until_serving(tool, kServingTimeout));
    ASSERT_TRUE(running_clock_started(tool));
    std::vector<Clock::time_point> arrivals;
    for (int datagram = 0; datagram < 31; ++datagram) {
        const auto received = display.receive_stamped(kCycleTimeout);
        ASSERT_TRUE(received) << datagram;
        arrivals.push_back(received->arrival);
    }
    std::vector<double> offsets;  // in ms, against the first datagram plus whole seconds
    for (std::size_t k = 0; k < arrivals.size(); ++k) {
        offsets.push_back(1000 * seconds_between(arrivals[0], arrivals[k]) - 1000.0 * static_cast<double>(k));
        EXPECT_LT(std::abs(offsets.back()), 100) << "datagram " << k;
    }
    const auto median_of = [](std::vector<double> five) {
        std::nth_element(five.begin(), five.begin() + 2, five.end());
        return five[2];
    };
    const double early = median_of({offsets.begin(), offsets.begin() + 5});
    const double late = median_of({offsets.end() - 5, offsets.end()});
    // A feed that slept a second between cycles lost 0.3 to 1 ms every second.
    EXPECT_LT(std::abs(late - early), 5) << "the feed gained or lost time over 30 s";
    EXPECT_EQ(tool.err().available(), "");
}

// Stopped for 3.5 s, as a debugger or a paused machine would: no burst when it goes on, the
// next datagram at its own second with the match as far on as the real time that passed, and
// one interruption on standard error that counts the datagrams not sent.
TEST(FeedSchedule, AToolStoppedForSecondsSendsNoBurstAndItsMatchKeepsRealTime) {
    Display display;
    ToolProcess tool({display.address()});
    ASSERT_TRUE(wait_until_serving(tool, kServingTimeout));
    ASSERT_TRUE(running_clock_started(tool));
    std::optional<StampedDatagram> before;
    for (int datagram = 1; datagram <= 2; ++datagram) ASSERT_TRUE(before = display.receive_stamped(kCycleTimeout));

    std::this_thread::sleep_for(300ms);
    tool.send_signal(SIGSTOP);
    std::this_thread::sleep_for(3500ms);
    tool.send_signal(SIGCONT);

    std::vector<StampedDatagram> after;
    for (int datagram = 1; datagram <= 3; ++datagram) {
        auto received = display.receive_stamped(kCycleTimeout);
        ASSERT_TRUE(received) << datagram;
        after.push_back(std::move(*received));
    }
    Clock::time_point previous = before->arrival;
    for (const StampedDatagram& datagram : after) {
        EXPECT_GT(datagram.arrival - previous, 500ms) << datagram.text;
        previous = datagram.arrival;
    }
    const double held = seconds_between(before->arrival, after[0].arrival);
    // The gap is whole seconds: the first datagram after the hold goes at its own second.
    EXPECT_NEAR(held, std::round(held), 0.1);
    const int ticked = main_clock(before->text) - main_clock(after[0].text);
    EXPECT_EQ(ticked, std::lround(held)) << before->text << "\n" << after[0].text << "\n" << held << " s later";

    const auto interrupted = tool.err().next_line(kCycleTimeout);
    ASSERT_TRUE(interrupted);
    // Held up from the datagram's due time, 0.7 s into the stop, to the end of the stop.
    double late = 0;
    ASSERT_EQ(std::sscanf(interrupted->c_str(), "Feed interrupted: held up for %lf s", &late), 1) << *interrupted;
    EXPECT_GT(late, 2.5);
    EXPECT_LT(late, 3.6);
    EXPECT_EQ(tool.err().next_line(kCycleTimeout), "Feed resumed: " + std::to_string(ticked - 1) + " datagrams not sent");
    EXPECT_EQ(tool.err().available(), "");
    EXPECT_EQ(main_clock(after[0].text) - main_clock(after[2].text), 2);
}

// A name server on 127.0.0.1:53 that answers every question after a delay: A 127.0.0.1 for an
// address question, no records for any other.
class SlowNameServer {
public:
    explicit SlowNameServer(std::chrono::milliseconds delay)
        : delay_(delay), fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = fd_ && ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (bound_) thread_ = std::thread([this] { serve(); });
    }
    ~SlowNameServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool bound() const { return bound_; }

private:
    struct Pending {
        Clock::time_point due;
        std::string answer;
        sockaddr_in peer;
    };

    static std::optional<std::string> answer_to(const std::string& question) {
        std::size_t at = 12;
        while (at < question.size() && question[at] != 0) at += 1 + static_cast<unsigned char>(question[at]);
        if (question.size() < 12 || at + 5 > question.size()) return std::nullopt;
        const bool addressQuestion = question[at + 1] == 0 && question[at + 2] == 1;
        std::string answer = question.substr(0, 2) + std::string("\x81\x80\x00\x01\x00", 5) +
                             (addressQuestion ? '\x01' : '\x00') + std::string(4, '\0') + question.substr(12, at + 5 - 12);
        if (addressQuestion)
            answer += std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x00\x00\x04\x7f\x00\x00\x01", 16);
        return answer;
    }

    void serve() {
        std::deque<Pending> pending;
        while (!stop_) {
            pollfd entry{fd_.get(), POLLIN, 0};
            const int ready = ::poll(&entry, 1, 20);
            if (ready > 0) {
                std::string question(512, '\0');
                Pending next{Clock::now() + delay_, {}, {}};
                socklen_t size = sizeof next.peer;
                const ssize_t got = ::recvfrom(fd_.get(), question.data(), question.size(), 0,
                                               reinterpret_cast<sockaddr*>(&next.peer), &size);
                if (got <= 0) continue;
                question.resize(static_cast<std::size_t>(got));
                if (auto answer = answer_to(question)) {
                    next.answer = std::move(*answer);
                    pending.push_back(std::move(next));
                }
            }
            while (!pending.empty() && pending.front().due <= Clock::now()) {
                const Pending& first = pending.front();
                ::sendto(fd_.get(), first.answer.data(), first.answer.size(), 0,
                         reinterpret_cast<const sockaddr*>(&first.peer), sizeof first.peer);
                pending.pop_front();
            }
        }
    }

    std::chrono::milliseconds delay_;
    UniqueFd fd_;
    bool bound_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A name service that takes 3 s to answer: the control routes answer at once all along, the
// feed is interrupted until an answer comes, and the match keeps real time through it.
TEST(FeedSchedule, ASlowNameServiceNeitherHoldsTheControlRoutesNorSlowsTheMatch) {
    if (!see_file_as("/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:10 attempts:1\n"))
        GTEST_SKIP() << "needs a mount namespace (root)";
    SlowNameServer names(3000ms);
    ASSERT_TRUE(names.bound());
    Display display;
    ToolProcess tool({"display.test:" + std::to_string(display.port())});
    ASSERT_TRUE(wait_until_serving(tool, kServingTimeout));
    ASSERT_TRUE(running_clock_started(tool));

    // Until two datagrams have come, a request every 100 ms, each answered within 100 ms.
    std::vector<StampedDatagram> received;
    const auto deadline = Clock::now() + 15s;
    while (received.size() < 2 && Clock::now() < deadline) {
        const auto asked = Clock::now();
        const auto answer = exchange(request("POST", "/increment_home"));
        ASSERT_TRUE(answer);
        EXPECT_LT(Clock::now() - asked, 100ms);
        if (auto datagram = display.receive_stamped(100ms)) received.push_back(std::move(*datagram));
    }
    ASSERT_EQ(received.size(), 2U);
    // Each look-up takes 3 s, so the two datagrams are seconds apart; the clock ran all along.
    const double apart = seconds_between(received[0].arrival, received[1].arrival);
    EXPECT_GE(apart, 2.5);
    EXPECT_EQ(main_clock(received[0].text) - main_clock(received[1].text), std::lround(apart))
        << received[0].text << "\n" << received[1].text;
    EXPECT_EQ(tool.err().next_line(kCycleTimeout), "Feed interrupted: the look-up of display.test has not answered yet");
    const auto resumed = tool.err().next_line(kCycleTimeout);
    ASSERT_TRUE(resumed);
    EXPECT_TRUE(resumed->starts_with("Feed resumed: ")) << *resumed;

    // Ctrl-C while the next look-up is under way ends the tool at once.
    tool.send_signal(SIGINT);
    const auto status = tool.wait_exit(1s);
    ASSERT_TRUE(status) << "still running 1 s after SIGINT";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

}  // namespace
}  // namespace tallyvane::blackbox
