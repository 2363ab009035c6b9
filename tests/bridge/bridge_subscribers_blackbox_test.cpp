// The built tallyvane-bridge under load, as displays meet it: a burst on every event loop, a
// display that never reads, more displays than open files allow. Each case runs in a network
// namespace of its own, on the bridge's default addresses.
#include "companion_process.hpp"
#include "loopback.hpp"
#include "tool_process.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace tallyvane::blackbox::under_load {
namespace {

using namespace std::chrono_literals;

const Program kBridge{TALLYVANE_BRIDGE};
constexpr std::uint16_t kDatagramPort = 25835;
constexpr std::uint16_t kHttpPort = 8081;
const std::string kStarted = "Receiving datagrams on 127.0.0.1:25835, serving http://127.0.0.1:8081/ (/feed, /events, /latest)";

// A display's page on /feed or /events over a plain socket: its request goes at once, and whatever
// comes is read without waiting, so that many are read side by side.
class Page {
public:
    enum class Kind { feed, events };

    // receiveBuffer: the socket's, set before it connects; 0 leaves the system's.
    explicit Page(Kind kind, int receiveBuffer = 0) : kind_(kind), fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (receiveBuffer > 0) ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        at.sin_port = htons(kHttpPort);
        if (::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0)
            throw std::system_error(errno, std::generic_category(), "connect");
        const std::string request =
            kind == Kind::feed
                ? "GET /feed HTTP/1.1\r\nHost: localhost:8081\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"
                : "GET /events HTTP/1.1\r\nHost: localhost:8081\r\n\r\n";
        if (::send(fd_.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            throw std::system_error(errno, std::generic_category(), "send");
    }

    int fd() const { return fd_.get(); }
    bool answered() const { return !head_.empty(); }
    const std::string& head() const { return head_; }
    const std::vector<std::string>& messages() const { return messages_; }
    // A WebSocket's close frame: the code, then the reason.
    const std::optional<std::pair<int, std::string>>& close() const { return close_; }
    bool ended() const { return ended_; }
    // Bytes that have come and not been read.
    int unread() const {
        int bytes = 0;
        ::ioctl(fd_.get(), FIONREAD, &bytes);
        return bytes;
    }
    // Reads the answer's head alone, and nothing after it, waiting until the timeout at most.
    bool read_head(Clock::duration timeout) {
        const auto deadline = Clock::now() + timeout;
        while (!answered() && !ended_) {
            pollfd waiting{fd_.get(), POLLIN, 0};
            if (::poll(&waiting, 1, poll_timeout(deadline)) <= 0) return false;
            char byte = 0;
            if (::recv(fd_.get(), &byte, 1, 0) != 1) ended_ = true;
            buffer_.push_back(byte);
            take();
        }
        return answered();
    }
    // Reads what has come.
    void read_available() {
        char chunk[65536];
        for (;;) {
            const ssize_t got = ::recv(fd_.get(), chunk, sizeof chunk, MSG_DONTWAIT);
            if (got == 0) ended_ = true;
            if (got <= 0) break;
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
        take();
    }

private:
    void take() {
        if (head_.empty()) {
            const auto end = buffer_.find("\r\n\r\n");
            if (end == std::string::npos) return;
            head_ = buffer_.substr(0, end + 4);
            buffer_.erase(0, end + 4);
        }
        kind_ == Kind::feed ? take_frames() : take_events();
    }
    void take_frames() {
        for (;;) {
            if (buffer_.size() < 2) return;
            const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(buffer_[i]); };
            std::size_t at = 2;
            std::uint64_t size = byte(1) & 0x7f;
            if (size >= 126) {
                const std::size_t digits = size == 126 ? 2 : 8;
                if (buffer_.size() < at + digits) return;
                size = 0;
                for (std::size_t i = 0; i < digits; ++i) size = (size << 8) | byte(at + i);
                at += digits;
            }
            if (buffer_.size() < at + size) return;
            std::string payload = buffer_.substr(at, size);
            const int opcode = byte(0) & 0x0f;
            buffer_.erase(0, at + size);
            if (opcode == 8) {
                close_.emplace(payload.size() >= 2 ? (static_cast<std::uint8_t>(payload[0]) << 8) | static_cast<std::uint8_t>(payload[1]) : 0,
                               payload.size() > 2 ? payload.substr(2) : "");
            } else if (opcode == 1 || opcode == 2) {
                messages_.push_back(std::move(payload));
            }
        }
    }
    void take_events() {
        for (std::size_t end; (end = buffer_.find("\n\n")) != std::string::npos;) {
            const std::string block = buffer_.substr(0, end);
            buffer_.erase(0, end + 2);
            if (block.starts_with("data: ")) messages_.push_back(block.substr(6));
        }
    }

    Kind kind_;
    UniqueFd fd_;
    std::string buffer_;
    std::string head_;
    std::vector<std::string> messages_;
    std::optional<std::pair<int, std::string>> close_;
    bool ended_ = false;
};

// Reads the displays side by side until `done` holds for each, or the timeout passes.
bool read_until(const std::vector<Page*>& displays, const std::function<bool(const Page&)>& done,
                Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        std::vector<pollfd> waiting;
        std::vector<Page*> reading;
        for (Page* display : displays) {
            if (done(*display) || display->ended()) continue;
            waiting.push_back({display->fd(), POLLIN, 0});
            reading.push_back(display);
        }
        if (reading.empty()) return std::all_of(displays.begin(), displays.end(), [&](Page* d) { return done(*d); });
        if (::poll(waiting.data(), waiting.size(), poll_timeout(deadline)) <= 0) return false;
        for (std::size_t i = 0; i < waiting.size(); ++i)
            if (waiting[i].revents != 0) reading[i]->read_available();
    }
}

// One program feeding the bridge: every datagram from the same port.
class Sender {
public:
    Sender() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    void send(const std::string& bytes) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(kDatagramPort);
        if (::sendto(fd_.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
            throw std::system_error(errno, std::generic_category(), "sendto");
    }

private:
    UniqueFd fd_;
};

// The feed's datagram of about the usual size, numbered.
std::string datagram(int number, std::size_t size = 150) {
    std::string text = R"({"mainClock":)" + std::to_string(number) + R"(,"pad":")";
    text.append(size - text.size() - 2, 'x');
    return text + "\"}";
}

// The status line that counts `dropped` subscribers as too slow, nothing while none has come;
// `last` is the last line seen.
std::optional<std::string> status_with_dropped(ToolProcess& bridge, int dropped, Clock::duration timeout,
                                               std::string* last = nullptr) {
    const auto deadline = Clock::now() + timeout;
    const std::string wanted = ", " + std::to_string(dropped) + " dropped as too slow";
    while (const auto line = bridge.out().next_line(std::max(Clock::duration::zero(), deadline - Clock::now()))) {
        if (last) *last = *line;
        if (line->ends_with(wanted)) return line;
    }
    return std::nullopt;
}

TEST(BridgeSubscribers, ABurstOf300ReachesEveryDisplayThatReadsOnEveryEventLoop) {
    ToolProcess bridge(kBridge, {});
    ASSERT_EQ(bridge.out().next_line(5s), kStarted);
    // Connections go to the loops in turn, one loop per processor: one more of each kind than
    // there are loops puts each kind on every loop.
    const unsigned loops = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::unique_ptr<Page>> displays;
    for (const auto kind : {Page::Kind::feed, Page::Kind::events})
        for (unsigned i = 0; i <= loops; ++i) displays.push_back(std::make_unique<Page>(kind));
    for (auto& display : displays) ASSERT_TRUE(display->read_head(5s));

    constexpr int kBurst = 300;
    const Sender player;
    for (int i = 0; i < kBurst; ++i) player.send(datagram(i));
    std::vector<Page*> all;
    for (auto& display : displays) all.push_back(display.get());
    read_until(all, [](const Page& d) { return d.messages().size() >= kBurst; }, 10s);
    for (std::size_t d = 0; d < displays.size(); ++d) {
        const auto& messages = displays[d]->messages();
        ASSERT_EQ(messages.size(), std::size_t{kBurst}) << "display " << d << (displays[d]->close() ? " closed" : "");
        for (int i = 0; i < kBurst; ++i) ASSERT_EQ(messages[i], datagram(i)) << "display " << d;
    }
    const auto line = status_with_dropped(bridge, 0, 3s);
    EXPECT_EQ(line, "300 datagrams received, 0 lost for lack of room, 1 senders, " + std::to_string(displays.size()) +
                        " subscribers connected, 0 dropped as too slow");
}

TEST(BridgeSubscribers, ADisplayThatNeverReadsIsClosedWithin64DatagramsOfWhatItsSystemTookAndCounted) {
    // Datagrams of 500 bytes go as frames of 504; the display's system takes a few kilobytes.
    constexpr std::size_t kSize = 500;
    constexpr int kFrame = kSize + 4;
    for (const int perSecond : {10, 1000}) {
        SCOPED_TRACE(std::to_string(perSecond) + " datagrams a second");
        ToolProcess bridge(kBridge, {});
        ASSERT_EQ(bridge.out().next_line(5s), kStarted);
        Page stuck(Page::Kind::feed, 4096);
        Page reader(Page::Kind::feed);
        ASSERT_TRUE(stuck.read_head(5s));
        ASSERT_TRUE(reader.read_head(5s));

        // Sent at the pace until the status line counts it.
        const Sender player;
        std::optional<std::string> dropped;
        std::string last;
        int sent = 0;
        const auto start = Clock::now();
        const auto period = std::chrono::microseconds(1'000'000 / perSecond);
        while (!dropped && Clock::now() - start < 20s) {
            player.send(datagram(sent, kSize));
            ++sent;
            reader.read_available();
            std::this_thread::sleep_until(start + sent * period);
            if (sent % std::max(1, perSecond / 10) == 0) dropped = status_with_dropped(bridge, 1, 0s, &last);
        }
        ASSERT_TRUE(dropped) << "not closed after " << sent << " datagrams; the bridge says: " << last
                             << "; its system took " << stuck.unread() / kFrame;
        EXPECT_NE(dropped->find(" 1 subscribers connected,"), std::string::npos) << *dropped;

        // What its system took before it was closed, then what was left in the bridge's send
        // queue, no more than 64, then the close.
        const int taken = stuck.unread() / kFrame;
        ASSERT_TRUE(read_until({&stuck}, [](const Page& d) { return d.close().has_value(); }, 10s));
        EXPECT_EQ(stuck.close(), (std::pair<int, std::string>{1008, "too slow"}));
        const auto& got = stuck.messages();
        EXPECT_LE(static_cast<int>(got.size()), taken + 64) << "its system took " << taken;
        EXPECT_LT(static_cast<int>(got.size()), sent);
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], datagram(static_cast<int>(i), kSize));
        // The display that reads has every one.
        ASSERT_TRUE(read_until({&reader}, [&](const Page& d) { return static_cast<int>(d.messages().size()) == sent; }, 5s));
    }
}

TEST(BridgeSubscribers, AtItsOpenFileLimitItSaysSoOnceServesItsDisplaysAndAcceptsAgainWhenSomeLeave) {
    constexpr int kLimit = 1024;
    constexpr int kDisplays = 1100;
    // This test's own sockets go beyond the bridge's limit.
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_max < kDisplays + 100) GTEST_SKIP() << "this test may open only " << files.rlim_max << " files";
    files.rlim_cur = files.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);

    // The bridge raises its limit to the hard one, here the default of many systems.
    ToolProcess bridge(Program{"/usr/bin/prlimit"}, {"--nofile=" + std::to_string(kLimit) + ":" + std::to_string(kLimit), "--", TALLYVANE_BRIDGE});
    ASSERT_EQ(bridge.out().next_line(5s), kStarted);
    std::vector<std::unique_ptr<Page>> displays;
    for (int i = 0; i < kDisplays; ++i) displays.push_back(std::make_unique<Page>(Page::Kind::feed));
    EXPECT_EQ(bridge.err().next_line(10s), "cannot accept connections: too many open files (limit 1024)");
    std::vector<Page*> all;
    for (auto& display : displays) all.push_back(display.get());
    read_until(all, [](const Page& d) { return d.answered(); }, 2s);
    std::vector<Page*> answered;
    std::copy_if(all.begin(), all.end(), std::back_inserter(answered), [](Page* d) { return d->answered(); });
    ASSERT_GT(answered.size(), 900u);
    ASSERT_LT(answered.size(), std::size_t{kLimit});

    // Those it has are served.
    const Sender player;
    player.send(datagram(1));
    EXPECT_TRUE(read_until(answered, [](const Page& d) { return d.messages().size() == 1; }, 10s));

    // A hundred leave: those waiting are taken in, the latest datagram first.
    for (int i = 0; i < 100; ++i) displays[static_cast<std::size_t>(i) * 9].reset();
    std::erase(displays, nullptr);
    all.clear();
    for (auto& display : displays) all.push_back(display.get());
    EXPECT_TRUE(read_until(all, [](const Page& d) { return d.messages().size() == 1; }, 10s));
    player.send(datagram(2));
    EXPECT_TRUE(read_until(all, [](const Page& d) { return d.messages().size() == 2; }, 10s));

    bridge.send_signal(SIGTERM);
    EXPECT_EQ(exit_code(bridge, 5s), 0);
    EXPECT_EQ(bridge.err().rest(5s), "");  // said once
}

}  // namespace
}  // namespace tallyvane::blackbox::under_load
