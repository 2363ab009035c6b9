// The bridge's pure rules: how far behind a subscriber is, the WebSocket frames it writes and
// reads, and which senders it takes.
#include "bridge/backlog.hpp"
#include "bridge/senders.hpp"
#include "bridge/websocket_frames.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace tallyvane::bridge {
namespace {

using namespace std::string_literals;
using boost::asio::ip::make_address;
using boost::asio::ip::udp;

// sent(end) records where each datagram ends in the stream written so far, and waiting(written,
// unsent) counts the datagrams that end after written minus unsent. With 450 written and 51
// unsent, 399 bytes have been taken, so only the datagram ending at 400 waits. With 201 unsent,
// 249 have been taken, so the ones ending at 250 and 400 wait.
TEST(SentDatagrams, WhatTheSendQueueStillHoldsCountsAsWaitingAPartlyTakenDatagramAmongIt) {
    struct Case {
        std::uint64_t unsent;
        std::size_t waiting;
    };
    // Three datagrams of 100, 150 and 150 bytes, then 50 bytes of the kind's own (a ping).
    const Case cases[] = {
        {0, 0}, {50, 0}, {51, 1}, {200, 1}, {201, 2}, {350, 2}, {351, 3}, {450, 3}, {10'000, 3},
    };
    for (const Case& c : cases) {
        SentDatagrams sent;
        for (const std::uint64_t end : {100u, 250u, 400u}) sent.sent(end);
        EXPECT_EQ(sent.waiting(450, c.unsent), c.waiting) << c.unsent << " bytes unsent";
        // Each case uses a fresh object and makes one call, so most() equals that call's result.
        EXPECT_EQ(sent.most(), c.waiting);
    }
    // Those taken are forgotten: a send queue that grows again does not bring them back.
    SentDatagrams sent;
    sent.sent(100);
    sent.sent(200);
    EXPECT_EQ(sent.waiting(200, 50), 1u);
    sent.sent(300);
    // If the datagram ending at 100 were still kept, 300 unsent of 300 written would count three.
    // The earlier call found it taken, so it is gone.
    EXPECT_EQ(sent.waiting(300, 300), 2u);
}

// The first two counts are summed against the limit: 1 plus 63 reaches 64 and is too slow, while
// 63 alone is not.
TEST(SentDatagrams, ASubscriberIsTooSlowOnce64WaitInTheBridgeAndItsSendQueueTogether) {
    EXPECT_FALSE(too_slow(0, 63, 64));
    EXPECT_FALSE(too_slow(63, 0, 64));
    EXPECT_TRUE(too_slow(0, 64, 64));
    EXPECT_TRUE(too_slow(1, 63, 64));
    EXPECT_TRUE(too_slow(64, 0, 64));
}

// A client's frame: masked with a fixed key.
std::string client_frame(std::uint8_t first, const std::string& payload, std::uint8_t sizeByte = 0) {
    // Only the 7-bit length form and the 2-byte extended form are written, with the mask bit 0x80
    // set in the length byte. Each payload byte is XORed with key byte i mod 4, as a client must
    // mask. A nonzero sizeByte forces the 2-byte form.
    std::string frame{static_cast<char>(first)};
    const std::string key = "\x01\x02\x03\x04";
    if (sizeByte != 0 || payload.size() >= 126) {
        frame.push_back(static_cast<char>(0x80 | 126));
        frame.push_back(static_cast<char>(payload.size() >> 8));
        frame.push_back(static_cast<char>(payload.size() & 0xff));
    } else {
        frame.push_back(static_cast<char>(0x80 | payload.size()));
    }
    frame += key;
    for (std::size_t i = 0; i < payload.size(); ++i) frame.push_back(static_cast<char>(payload[i] ^ key[i % 4]));
    return frame;
}

TEST(WebSocketFrames, TheServersFramesCarryTheirLengthInTheShortestForm) {
    struct Case {
        std::size_t size;
        std::string head;
    };
    // 0x81 is the final bit plus the text opcode. Up to 125 fits in the length byte, 126 to 65535
    // go as 0x7e and two big-endian bytes, and anything larger goes as 0x7f and eight bytes.
    const Case cases[] = {
        {0, "\x81\x00"s},
        {125, "\x81\x7d"s},
        {126, "\x81\x7e\x00\x7e"s},
        {65535, "\x81\x7e\xff\xff"s},
        {65536, "\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00"s},
    };
    for (const Case& c : cases) {
        const std::string payload(c.size, 'x');
        const std::string frame = server_frame(Opcode::text, payload);
        EXPECT_EQ(frame.substr(0, c.head.size()), c.head) << c.size;
        EXPECT_EQ(frame.substr(c.head.size()), payload) << c.size;
    }
    EXPECT_EQ(server_frame(Opcode::binary, "\xff"s), "\x82\x01\xff"s);
    // A close payload is the code in two bytes, 0x03 0xf0 being 1008, followed by the reason, so 2
    // plus 8 bytes gives the length 0x0a.
    EXPECT_EQ(server_frame(Opcode::close, close_payload(kPolicyViolation, "too slow")), "\x88\x0a\x03\xf0too slow"s);
}

TEST(WebSocketFrames, AClientsFrameIsReadWholeAndUnmaskedOrRefusedWithTheCodeToCloseWith) {
    // A ping, then the start of a pong: the first frame is read, the second waits for the rest.
    const std::string ping = client_frame(0x89, "are you there");
    const std::string bytes = ping + client_frame(0x8a, "x").substr(0, 3);
    // An empty result means the bytes do not yet hold a whole frame. size is how many bytes the
    // frame took, so the caller can drop them and read on.
    const auto read = read_client_frame(bytes, 4096);
    ASSERT_TRUE(read);
    const auto* frame = std::get_if<ClientFrame>(&*read);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->opcode, Opcode::ping);
    EXPECT_EQ(frame->payload, "are you there");
    EXPECT_EQ(frame->size, ping.size());
    // What remains is only the pong's first byte, its length byte and one key byte.
    EXPECT_FALSE(read_client_frame(std::string_view(bytes).substr(ping.size()), 4096));
    for (std::size_t cut = 0; cut < ping.size(); ++cut) EXPECT_FALSE(read_client_frame(ping.substr(0, cut), 4096)) << cut;

    const auto text = read_client_frame(client_frame(0x81, std::string(300, 'a'), 126), 4096);
    ASSERT_TRUE(text && std::holds_alternative<ClientFrame>(*text));
    EXPECT_EQ(std::get<ClientFrame>(*text).payload, std::string(300, 'a'));

    struct Refused {
        std::string frame;
        std::uint16_t code;
        const char* why;
    };
    std::string unmasked = client_frame(0x81, "hi");
    unmasked[1] = static_cast<char>(unmasked[1] & 0x7f);
    // 0xc1 sets a reserved bit beside the final bit, 0x83 names opcode 3, and 0x09 is a ping
    // without the final bit. A 126-byte ping is over the 125 that a control frame may carry. The
    // last case keeps only four bytes, yet their length of 4097 is already over the 4096 allowed.
    const Refused refused[] = {
        {unmasked, kProtocolError, "unmasked"},
        {client_frame(0xc1, "hi"), kProtocolError, "a reserved bit"},
        {client_frame(0x83, "hi"), kProtocolError, "an unknown opcode"},
        {client_frame(0x09, "hi"), kProtocolError, "a fragmented ping"},
        {client_frame(0x89, std::string(126, 'p')), kProtocolError, "a long ping"},
        {client_frame(0x82, std::string(4097, 'b')).substr(0, 4), kTooBig, "too long, known from its head"},
    };
    for (const Refused& r : refused) {
        const auto got = read_client_frame(r.frame, 4096);
        ASSERT_TRUE(got) << r.why;
        const auto* refusal = std::get_if<FrameRefusal>(&*got);
        ASSERT_TRUE(refusal) << r.why;
        EXPECT_EQ(refusal->code, r.code) << r.why;
    }
}

TEST(Senders, FromTakesOneHostOrOneHostAndPort) {
    // Without a port the address gets port 0 and withPort is false. An IPv6 host needs brackets to
    // carry a port.
    EXPECT_EQ(read_sender_text("127.0.0.1").address, "127.0.0.1:0");
    EXPECT_FALSE(read_sender_text("localhost").withPort);
    EXPECT_TRUE(read_sender_text("127.0.0.1:5000").withPort);
    EXPECT_FALSE(read_sender_text("[::1]").withPort);
    EXPECT_TRUE(read_sender_text("[::1]:5000").withPort);

    const udp::endpoint player(make_address("127.0.0.1"), 5000);
    const udp::endpoint other(make_address("127.0.0.1"), 5001);
    // An IPv4-mapped IPv6 address counts as the plain IPv4 host.
    const udp::endpoint mapped(make_address("::ffff:127.0.0.1"), 5000);
    const SenderFilter host{make_address("127.0.0.1"), std::nullopt};
    const SenderFilter hostAndPort{make_address("127.0.0.1"), 5000};
    // No filter takes every sender, and a host alone takes any port.
    EXPECT_TRUE(takes_from(std::nullopt, other));
    EXPECT_TRUE(takes_from(host, other));
    EXPECT_TRUE(takes_from(hostAndPort, player));
    EXPECT_TRUE(takes_from(hostAndPort, mapped));
    EXPECT_FALSE(takes_from(hostAndPort, other));
    EXPECT_FALSE(takes_from(host, udp::endpoint(make_address("127.0.0.2"), 5000)));
}

TEST(Senders, TheSecondSenderIsNoticedOnce) {
    Senders senders;
    // Only the first distinct endpoint after the first returns true. A repeat of the first and a
    // third newcomer do not, though count() still holds all three.
    EXPECT_FALSE(senders.second_appears({make_address("127.0.0.1"), 5000}));
    EXPECT_FALSE(senders.second_appears({make_address("127.0.0.1"), 5000}));
    EXPECT_TRUE(senders.second_appears({make_address("127.0.0.1"), 5001}));
    EXPECT_FALSE(senders.second_appears({make_address("127.0.0.1"), 5002}));
    EXPECT_EQ(senders.count(), 3u);
    EXPECT_EQ(second_sender_line({make_address("::ffff:127.0.0.1"), 5001}),
              "datagrams from a second sender, 127.0.0.1:5001: two programs are feeding this bridge");
}

}  // namespace
}  // namespace tallyvane::bridge
