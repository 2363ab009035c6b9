/*
 * Checks in-process how one datagram becomes a feed message (the same bytes, whether they are
 * UTF-8, and the server-sent event that carries them), and checks the exact wording of the
 * bridge's startup, status and out-of-files lines.
 */
#include "bridge/bridge_lines.hpp"
#include "bridge/feed_message.hpp"

#include <gtest/gtest.h>

namespace tallyvane::bridge {
namespace {

TEST(FeedMessage, GoesAsTextOrBinaryAndAsAnEventThatCarriesItExactly) {
    struct Case {
        std::string bytes;
        bool utf8;
        std::string event;
    };
    const Case cases[] = {
        {R"({"mainClock":1200})", true, "data: {\"mainClock\":1200}\n\n"},
        {"", true, "data: \n\n"},
        {" leading space, \xc3\xa9 and \t", true, "data:  leading space, \xc3\xa9 and \t\n\n"},
        {"a\nb", true, "event: broken\ndata: \"a\\nb\"\n\n"},
        {"a\r", true, "event: broken\ndata: \"a\\r\"\n\n"},
        {"\xff{\"q\":\"\\\"}", false, "event: broken\ndata: \"\\udcff{\\\"q\\\":\\\"\\\\\\\"}\"\n\n"},
        {"\xc3", false, "event: broken\ndata: \"\\udcc3\"\n\n"},            // a sequence cut short
        {"\xed\xa0\x80", false, "event: broken\ndata: \"\\udced\\udca0\\udc80\"\n\n"},  // an encoded surrogate
    };
    for (const Case& c : cases) {
        const FeedMessage message = make_feed_message(c.bytes);
        EXPECT_EQ(message.bytes, c.bytes);
        EXPECT_EQ(message.utf8, c.utf8) << c.bytes;
        EXPECT_EQ(message.event, c.event) << c.bytes;
    }
}

TEST(BridgeLines, NameBothAddressesAndTheCounts) {
    EXPECT_EQ(startup_line("127.0.0.1:25835", "127.0.0.1:8081"),
              "Receiving datagrams on 127.0.0.1:25835, serving http://127.0.0.1:8081/ (/feed, /events, /latest)");
    EXPECT_EQ(status_line({.datagrams = 12, .lost = 2, .senders = 1, .subscribers = 3, .dropped = 1}),
              "12 datagrams received, 2 lost for lack of room, 1 senders, 3 subscribers connected, 1 dropped as too slow");
    EXPECT_EQ(no_descriptors_line(1024), "cannot accept connections: too many open files (limit 1024)");
}

}  // namespace
}  // namespace tallyvane::bridge
