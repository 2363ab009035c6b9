// The bridge's server in-process, on loopback ports the system picks: real datagrams in, real
// WebSocket and event-stream subscribers out, with short deadlines.
#include "bridge/bridge_server.hpp"
#include "loopback.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace tallyvane::bridge {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using asio::ip::udp;

// A client's reads give up after this, so a missing message fails the test instead of hanging it.
void give_up_reads_after(int fd, std::chrono::seconds timeout) {
    // Whole seconds only; with SO_RCVTIMEO a blocking read fails instead of waiting forever. The
    // setsockopt result is ignored.
    timeval limit{static_cast<time_t>(timeout.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

// A connected socket; a small receive buffer makes a client that does not read fall behind soon.
tcp::socket connect_to(asio::io_context& io, std::uint16_t port, int receiveBuffer = 0) {
    tcp::socket socket(io);
    socket.open(tcp::v4());
    // Set between open and connect, so the small buffer applies from the TCP handshake on.
    if (receiveBuffer > 0) socket.set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
    give_up_reads_after(socket.native_handle(), 10s);
    socket.connect({asio::ip::address_v4::loopback(), port});
    return socket;
}

// Everything except the worker count keeps BridgeLimits' defaults.
BridgeLimits test_limits(unsigned workers) {
    BridgeLimits limits;
    limits.workers = workers;
    return limits;
}

class RunningBridge {
public:
    // The bridge binds before start; an error string from bind becomes an exception, so a test
    // never runs against an unbound bridge.
    explicit RunningBridge(BridgeLimits limits) : server_(limits) {
        // Port 0 on both addresses lets the system pick, so tests can run side by side without
        // colliding.
        const auto error = server_.bind({asio::ip::address_v4::loopback(), 0}, {asio::ip::address_v4::loopback(), 0});
        if (error) throw std::runtime_error(*error);
        server_.start();
        sender_.open(udp::v4());
    }

    std::uint16_t port() const { return server_.http_address().port(); }
    std::string host() const { return "localhost:" + std::to_string(port()); }
    BridgeCounts counts() const { return server_.counts(); }
    // The sender socket is never bound explicitly. The first send_to gives it one ephemeral port,
    // which it keeps, so every datagram comes from a single sender.
    void send(std::string_view bytes) { sender_.send_to(asio::buffer(bytes.data(), bytes.size()), server_.datagram_address()); }

private:
    BridgeServer server_;
    // Declared before sender_, which is built from it and so needs it initialised first.
    asio::io_context io_;
    udp::socket sender_{io_};
};

struct Message {
    std::string bytes;
    bool text = false;
    bool operator==(const Message&) const = default;
};

// Prints the kind and the size rather than the bytes, so a mismatched 60 KiB message does not
// flood the failure output.
std::ostream& operator<<(std::ostream& out, const Message& message) {
    return out << (message.text ? "text " : "binary ") << message.bytes.size() << " bytes";
}

// A display on /feed, as a browser's WebSocket is.
class FeedClient {
public:
    explicit FeedClient(const RunningBridge& bridge, int receiveBuffer = 0)
        : socket_(connect_to(io_, bridge.port(), receiveBuffer)) {
        socket_.handshake(bridge.host(), "/feed");
    }

    // Reads one whole message; got_text tells whether it came as a text or a binary frame.
    Message next() {
        beast::flat_buffer buffer;
        socket_.read(buffer);
        return {beast::buffers_to_string(buffer.data()), socket_.got_text()};
    }

    // Reads until the bridge closes: every message before the close, and the close's reason.
    std::pair<std::vector<std::string>, websocket::close_reason> rest() {
        std::vector<std::string> messages;
        for (;;) {
            beast::flat_buffer buffer;
            beast::error_code ec;
            socket_.read(buffer, ec);
            // The closed error means the bridge sent a close frame; any other error ends the test
            // with an exception.
            if (ec == websocket::error::closed) return {messages, socket_.reason()};
            if (ec) throw beast::system_error(ec);
            messages.push_back(beast::buffers_to_string(buffer.data()));
        }
    }

private:
    asio::io_context io_;
    websocket::stream<tcp::socket> socket_;
};

struct Event {
    std::string name;  // empty: the default "message"
    std::string data;
    bool comment = false;  // a comment line alone
    bool operator==(const Event&) const = default;
};

// A display on /events, reading the stream as EventSource does (one data line per event, as the
// bridge writes them).
class EventClient {
public:
    explicit EventClient(const RunningBridge& bridge, int receiveBuffer = 0)
        : socket_(connect_to(io_, bridge.port(), receiveBuffer)) {
        // A hand-written request, so the exact response head can be kept and checked.
        const std::string request = "GET /events HTTP/1.1\r\nHost: " + bridge.host() + "\r\nAccept: text/event-stream\r\n\r\n";
        asio::write(socket_, asio::buffer(request));
        // read_until may read past the blank line, so the extra bytes stay in buffer_ for
        // next_block. end counts the delimiter, so head_ ends with the blank line.
        const std::size_t end = asio::read_until(socket_, asio::dynamic_buffer(buffer_), "\r\n\r\n");
        head_ = buffer_.substr(0, end);
        buffer_.erase(0, end);
        const auto retry = next_block();  // the stream begins by asking for a quick reconnect
        EXPECT_EQ(retry, std::vector<std::string>{"retry: 1000"});
    }

    const std::string& head() const { return head_; }

    // The next event or comment; nothing once the stream has ended.
    std::optional<Event> next() {
        const auto lines = next_block();
        if (lines.empty()) return std::nullopt;
        Event event;
        for (const std::string& line : lines) {
            if (line.starts_with(":")) {
                event.comment = true;
            } else if (line.starts_with("event: ")) {
                event.name = line.substr(7);
            } else if (line.starts_with("data:")) {
                event.data = line.substr(line.starts_with("data: ") ? 6 : 5);
            } else {
                ADD_FAILURE() << "unexpected line " << line;
            }
        }
        return event;
    }

private:
    // The lines up to the next blank line; none at the end of the stream.
    std::vector<std::string> next_block() {
        beast::error_code ec;
        // end is the position just past the first "\n\n".
        const std::size_t end = asio::read_until(socket_, asio::dynamic_buffer(buffer_), "\n\n", ec);
        if (ec == asio::error::eof) return {};
        if (ec) throw beast::system_error(ec);
        std::vector<std::string> lines;
        // The loop stops before the blank line's own line feed. For "data: x\n\n", end is 9: the
        // loop takes "data: x", sets at to 8, and stops because 9 < 9 is false.
        for (std::size_t at = 0; at + 1 < end;) {
            const std::size_t lineEnd = buffer_.find('\n', at);
            lines.push_back(buffer_.substr(at, lineEnd - at));
            at = lineEnd + 1;
        }
        buffer_.erase(0, end);
        return lines;
    }

    asio::io_context io_;
    tcp::socket socket_;
    std::string buffer_;
    std::string head_;
};

std::ostream& operator<<(std::ostream& out, const Event& event) {
    return out << (event.comment ? "comment" : "event ") << event.name << " data " << event.data;
}

// What an event-stream subscriber must get for a datagram.
Event event_for(const std::string& bytes, bool plain, const std::string& escaped = {}) {
    return plain ? Event{"", bytes} : Event{"broken", escaped};
}

std::optional<blackbox::HttpResponse> get(const RunningBridge& bridge, std::string_view path,
                                          std::string_view method = "GET") {
    // Every request carries the bridge's own host and port, which the loopback host check accepts.
    return blackbox::exchange(blackbox::request(method, path, "Host: " + bridge.host() + "\r\n"), 5s, bridge.port());
}

TEST(BridgeServer, EveryKindOfDatagramReachesEverySubscriberExactlyAndInOrder) {
    RunningBridge bridge(test_limits(2));  // the subscribers spread over both loops
    // Two clients of each kind, so each kind has a subscriber on both loops.
    FeedClient feeds[] = {FeedClient(bridge), FeedClient(bridge)};
    EventClient streams[] = {EventClient(bridge), EventClient(bridge)};
    struct Kind {
        std::string bytes;
        bool utf8;
        bool plainEvent;
        std::string escaped;  // the broken event's data
    };
    // 61440 bytes, still under the largest payload a UDP datagram over IPv4 can carry.
    const std::string large(60 * 1024, 'x');
    const Kind kinds[] = {
        {R"({"mainClock":754,"mainClockIsRunning":true})", true, true, ""},
        {"caf\xc3\xa9 \xf0\x9f\x8f\x92", true, true, ""},
        {"\xff\x00\x80 not UTF-8"s, false, false, R"("\udcff\u0000\udc80 not UTF-8")"},
        {"", true, true, ""},
        {large, true, true, ""},
        {"line\r\nends\n", true, false, R"("line\r\nends\n")"},
        {"\n", true, false, R"("\n")"},
    };
    // All at once: the order is the bridge's to keep.
    for (const Kind& kind : kinds) bridge.send(kind.bytes);
    // Each kind is read from all four clients before the next kind, so every client must see the
    // datagrams in the order sent.
    for (const Kind& kind : kinds) {
        for (FeedClient& feed : feeds) EXPECT_EQ(feed.next(), (Message{kind.bytes, kind.utf8}));
        for (EventClient& stream : streams) EXPECT_EQ(stream.next(), event_for(kind.bytes, kind.plainEvent, kind.escaped));
    }
    // Fields not named keep BridgeCounts' defaults, so this also checks that no subscriber was
    // dropped.
    EXPECT_EQ(bridge.counts(), (BridgeCounts{.datagrams = std::size(kinds), .senders = 1, .subscribers = 4}));
}

TEST(BridgeServer, ALateSubscriberGetsTheLatestDatagramFirstAndLatestAnswersIt) {
    RunningBridge bridge(test_limits(1));
    // With no datagram yet, /latest answers 204 with an empty body but still allows any origin.
    const auto before = get(bridge, "/latest");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->statusLine, "HTTP/1.1 204 No Content");
    EXPECT_EQ(before->body, "");
    EXPECT_EQ(before->header("Access-Control-Allow-Origin"), "*");

    const std::string first = R"({"period":1})";
    const std::string second = R"({"period":2})";
    bridge.send(first);
    bridge.send(second);
    std::optional<blackbox::HttpResponse> latest;
    // Both datagrams may not have arrived yet, so /latest is polled every 5 ms until the second
    // one shows, for up to 5 s.
    for (const auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
        latest = get(bridge, "/latest");
        if (latest && latest->body == second) break;
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(latest->body, second);
    EXPECT_EQ(latest->header("Content-Type"), "application/json");
    EXPECT_EQ(latest->header("Access-Control-Allow-Origin"), "*");

    FeedClient feed(bridge);
    EventClient stream(bridge);
    // Subscribers that connect late get the latest datagram first, not the earliest one.
    EXPECT_EQ(feed.next(), (Message{second, true}));
    EXPECT_EQ(stream.next(), event_for(second, true));
    // Built with an explicit length because the bytes begin with NUL; the const char* constructor
    // would stop there and give an empty string.
    const std::string binary("\x00\xfe", 2);
    bridge.send(binary);
    EXPECT_EQ(feed.next(), (Message{binary, false}));
    EXPECT_EQ(stream.next(), event_for(binary, false, R"("\u0000\udcfe")"));
    const auto now = get(bridge, "/latest");
    ASSERT_TRUE(now);
    EXPECT_EQ(now->body, binary);
    // Bytes that are not UTF-8 are served as octet-stream; text was served as JSON.
    EXPECT_EQ(now->header("Content-Type"), "application/octet-stream");
}

TEST(BridgeServer, ASubscriberThatDoesNotReadIsClosedAsTooSlowWhileTheOthersGetEveryDatagram) {
    RunningBridge bridge(test_limits(2));
    std::vector<std::unique_ptr<FeedClient>> feeds;
    std::vector<std::unique_ptr<EventClient>> streams;
    for (int i = 0; i < 5; ++i) {
        feeds.push_back(std::make_unique<FeedClient>(bridge));
        streams.push_back(std::make_unique<EventClient>(bridge));
    }
    // Small receive buffers that these clients never drain, so they fall behind soon.
    FeedClient slowFeed(bridge, 4096);
    EventClient slowStream(bridge, 4096);

    // Large enough that the kernel's buffers hold only a few, so the rest wait in the bridge.
    constexpr int kDatagrams = 150;
    // Datagram i is i in decimal followed by 8192 dots, e.g. "7" plus 8192 dots, so each is
    // distinct and the order can be checked.
    const auto datagram = [](int i) { return std::to_string(i) + std::string(8 * 1024, '.'); };
    // Each datagram is sent only after all ten readers have received the previous one, so they
    // never fall behind while the two slow ones never read.
    for (int i = 0; i < kDatagrams; ++i) {
        bridge.send(datagram(i));
        for (auto& feed : feeds) ASSERT_EQ(feed->next(), (Message{datagram(i), true})) << i;
        for (auto& stream : streams) ASSERT_EQ(stream->next(), event_for(datagram(i), true)) << i;
    }
    // Twelve connected, the two slow ones dropped, and ten still subscribed.
    EXPECT_EQ(bridge.counts(), (BridgeCounts{.datagrams = kDatagrams, .senders = 1, .subscribers = 10, .dropped = 2}));

    // What they had taken before they fell 64 behind comes in order, then the close.
    const auto [messages, reason] = slowFeed.rest();
    EXPECT_EQ(reason.code, websocket::close_code::policy_error);
    EXPECT_EQ(reason.reason, "too slow");
    // Fewer than 150 - 64 = 86 may arrive, and those must be datagrams 0, 1, 2 and so on, with no
    // gap.
    ASSERT_LT(messages.size(), kDatagrams - 64u);
    for (std::size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(messages[i], datagram(static_cast<int>(i)));
    std::size_t events = 0;
    while (const auto event = slowStream.next()) EXPECT_EQ(*event, event_for(datagram(static_cast<int>(events++)), true));
    EXPECT_LT(events, kDatagrams - 64u);
}

TEST(BridgeServer, BoundToLoopbackAnswersOnlyRequestsForThisMachine) {
    // The WebSocket handshake headers, so that a served /feed answers 101.
    const std::string upgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    // With loopbackHostsOnly set, a Host that is not this machine, or that names another port,
    // gets 403. Without it, every request is served.
    for (const bool loopbackOnly : {true, false}) {
        auto limits = test_limits(1);
        limits.loopbackHostsOnly = loopbackOnly;
        RunningBridge bridge(limits);
        const std::string port = std::to_string(bridge.port());
        struct Case {
            std::string host;
            std::string target;
            bool local;  // served when bound to loopback
        };
        const Case cases[] = {
            {"localhost:" + port, "/latest", true},
            {"127.0.0.1:" + port, "/latest", true},
            {"[::1]:" + port, "/latest", true},
            {"LOCALHOST", "/latest", true},
            {"display.example:" + port, "/latest", false},
            {"localhost:1", "/latest", false},
            {"display.example", "/feed", false},  // a page elsewhere that rebound its name
        };
        for (const Case& c : cases) {
            // Only /feed gets the handshake headers; /latest is a plain GET.
            const auto extra = c.target == "/feed" ? upgrade : "";
            const auto answer = blackbox::exchange(blackbox::request("GET", c.target, "Host: " + c.host + "\r\n" + extra),
                                                   5s, bridge.port());
            ASSERT_TRUE(answer) << c.host;
            const std::string served = c.target == "/feed" ? "HTTP/1.1 101 Switching Protocols" : "HTTP/1.1 204 No Content";
            // For example, "localhost:1" with loopbackOnly set expects 403, because port 1 is not
            // the bridge's port.
            EXPECT_EQ(answer->statusLine, c.local || !loopbackOnly ? served : "HTTP/1.1 403 Forbidden")
                << c.host << (loopbackOnly ? " bound to loopback" : " bound elsewhere");
        }
    }
}

TEST(BridgeServer, OtherOriginsMayReadTheFeedButNotThePage) {
    RunningBridge bridge(test_limits(1));
    struct Case {
        const char* method;
        const char* target;
        const char* status;
        const char* contentType;
        bool anyOrigin;
    };
    // Any origin may read /latest and /feed, including the OPTIONS preflight and the 426 for a GET
    // without an upgrade. The page and the error answers carry no such header.
    const Case cases[] = {
        {"GET", "/latest", "HTTP/1.1 204 No Content", nullptr, true},
        {"GET", "/feed", "HTTP/1.1 426 Upgrade Required", "text/plain; charset=utf-8", true},
        {"OPTIONS", "/feed", "HTTP/1.1 204 No Content", nullptr, true},
        {"GET", "/?overlay", "HTTP/1.1 200 OK", "text/html; charset=utf-8", false},
        {"GET", "/nothing", "HTTP/1.1 404 Not Found", "text/plain; charset=utf-8", false},
        {"POST", "/latest", "HTTP/1.1 405 Method Not Allowed", "text/plain; charset=utf-8", false},
    };
    for (const Case& c : cases) {
        const auto answer = get(bridge, c.target, c.method);
        ASSERT_TRUE(answer) << c.target;
        EXPECT_EQ(answer->statusLine, c.status) << c.method << " " << c.target;
        // A null contentType expects the header to be absent altogether.
        EXPECT_EQ(answer->header("Content-Type"), c.contentType ? std::optional<std::string>(c.contentType) : std::nullopt)
            << c.target;
        EXPECT_EQ(answer->header("Access-Control-Allow-Origin"),
                  c.anyOrigin ? std::optional<std::string>("*") : std::nullopt)
            << c.method << " " << c.target;
    }
    // The event stream never ends, so its head is checked from what the EventClient kept.
    EventClient stream(bridge);
    EXPECT_NE(stream.head().find("\r\nContent-Type: text/event-stream\r\n"), std::string::npos) << stream.head();
    EXPECT_NE(stream.head().find("\r\nAccess-Control-Allow-Origin: *\r\n"), std::string::npos) << stream.head();
}

TEST(BridgeServer, AnIdleEventStreamGetsCommentLines) {
    auto limits = test_limits(1);
    limits.keepAliveComment = 20ms;
    RunningBridge bridge(limits);
    EventClient stream(bridge);
    // The comment text itself is not kept, so any comment matches.
    EXPECT_EQ(stream.next(), (Event{"", "", true}));
    bridge.send("{}");
    // The datagram comes in its turn, whatever comments came before it.
    std::optional<Event> event;
    // Comments may come before and after the send, so they are skipped. If the stream ends
    // instead, event is empty and the check below fails.
    do {
        event = stream.next();
    } while (event && event->comment);
    EXPECT_EQ(event, (Event{"", "{}"}));
}

TEST(BridgeServer, ASilentDisplayIsPingedThenClosedAndADisplaysPingIsAnsweredAndItsCloseEchoed) {
    auto limits = test_limits(1);
    limits.pingAfter = 200ms;
    RunningBridge bridge(limits);
    asio::io_context io;

    // A display that sends nothing gets a ping, then, as long again without an answer, its end.
    websocket::stream<tcp::socket> silent(connect_to(io, bridge.port()));
    // Taken before the handshake, so the measured time covers both silent periods.
    const auto asked = std::chrono::steady_clock::now();  // before the bridge's silence begins
    silent.handshake(bridge.host(), "/feed");
    // The raw socket is read so that no pong is sent back: the beast stream answers pings on its
    // own when it reads.
    auto& raw = silent.next_layer();
    std::string bytes(2, '\0');
    // 0x89 is a final ping frame, and 0x00 an unmasked empty payload.
    asio::read(raw, asio::buffer(bytes));
    EXPECT_EQ(bytes, "\x89\x00"s);
    beast::error_code ec;
    // The next read finds end of file: after the ping, the bridge sends no further bytes before
    // ending the connection.
    raw.read_some(asio::buffer(bytes), ec);
    EXPECT_EQ(ec, asio::error::eof);
    // One period of silence before the ping and one more without an answer.
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 2 * limits.pingAfter);

    websocket::stream<tcp::socket> display(connect_to(io, bridge.port()));
    display.handshake(bridge.host(), "/feed");
    std::vector<std::string> pongs;
    // The callback runs only while the stream reads, so the pong is recorded during the read
    // below.
    display.control_callback([&](websocket::frame_type kind, beast::string_view payload) {
        if (kind == websocket::frame_type::pong) pongs.emplace_back(payload);
    });
    display.ping("are you there");
    std::this_thread::sleep_for(50ms);  // the pong is on its way before the datagram
    bridge.send("{}");
    beast::flat_buffer buffer;
    // This read takes in the pong first, then the datagram.
    display.read(buffer);
    EXPECT_EQ(beast::buffers_to_string(buffer.data()), "{}");
    EXPECT_EQ(pongs, std::vector<std::string>{"are you there"});
    display.close(websocket::close_code::going_away);  // throws unless the bridge answers the close
}

}  // namespace
}  // namespace tallyvane::bridge
