/*
 * Checks resolve_destination, which turns "host:port" text into either a UDP endpoint or an error
 * string held in a variant. The table pairs each input with an expected address and port or an
 * exact error text, and one resolver on one io_context serves every case in turn. The second test
 * checks that a host name is looked up and paired with the parsed port.
 */
#include "feed/destination.hpp"
#include "feed/datagram_sender.hpp"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

namespace tallyvane::feed {
namespace {

using boost::asio::ip::udp;

// Covers leading zeros and a single '+' as accepted ports. Overflow, signs, spaces and doubled '+'
// are refused as "invalid port value".
TEST(ResolveDestination, Table) {
    struct Case {
        std::string destination;
        std::string address;  // empty when an error is expected
        unsigned short port;
        std::string error;
    };
    const Case cases[] = {
        {"127.0.0.1:25835", "127.0.0.1", 25835, ""},
        {"[::1]:9000", "::1", 9000, ""},
        {"192.0.2.7:+80", "192.0.2.7", 80, ""},
        {"127.0.0.1:0", "127.0.0.1", 0, ""},
        {"127.0.0.1:65535", "127.0.0.1", 65535, ""},
        {"127.0.0.1:00080", "127.0.0.1", 80, ""},
        {"nohostcolon", "", 0, "invalid socket address"},
        {"", "", 0, "invalid socket address"},
        {":25835", "", 0, "Host not found (authoritative)"},  // an empty host is no host
        {"127.0.0.1:65536", "", 0, "invalid port value"},
        {"127.0.0.1:99999999999999999999", "", 0, "invalid port value"},
        {"127.0.0.1:abc", "", 0, "invalid port value"},
        {"127.0.0.1:", "", 0, "invalid port value"},
        {"127.0.0.1:+", "", 0, "invalid port value"},
        {"127.0.0.1:-1", "", 0, "invalid port value"},
        {"127.0.0.1:++80", "", 0, "invalid port value"},
        {"127.0.0.1: 80", "", 0, "invalid port value"},
        {"127.0.0.1:80 ", "", 0, "invalid port value"},
        {"127.0.0.1:-0", "", 0, "invalid port value"},
        {"[::1]", "", 0, "invalid port value"},  // split at the last colon
    };
    boost::asio::io_context io;
    udp::resolver resolver(io);
    // ASSERT ends the whole test at the first case that resolves to the wrong alternative. The
    // case's text is streamed into each message so the failing input is named.
    for (const Case& c : cases) {
        const auto result = resolve_destination(c.destination, resolver);
        if (c.error.empty()) {
            const auto* endpoint = std::get_if<udp::endpoint>(&result);
            // On failure, the error text the resolver gave is printed in place of the missing
            // endpoint.
            ASSERT_NE(endpoint, nullptr) << c.destination << ": " << std::get<std::string>(result);
            EXPECT_EQ(endpoint->address().to_string(), c.address) << c.destination;
            EXPECT_EQ(endpoint->port(), c.port) << c.destination;
        } else {
            const auto* error = std::get_if<std::string>(&result);
            ASSERT_NE(error, nullptr) << c.destination;
            EXPECT_EQ(*error, c.error) << c.destination;
        }
    }
}

TEST(ResolveDestination, LooksUpHostNamesWithThePort) {
    boost::asio::io_context io;
    udp::resolver resolver(io);
    // The '+' shows that the port rules apply to named hosts too. Only loopback is checked, since
    // "localhost" may resolve to either IPv4 or IPv6.
    const auto result = resolve_destination("localhost:+4242", resolver);
    const auto* endpoint = std::get_if<udp::endpoint>(&result);
    ASSERT_NE(endpoint, nullptr) << std::get<std::string>(result);
    EXPECT_TRUE(endpoint->address().is_loopback());
    EXPECT_EQ(endpoint->port(), 4242);
}

}  // namespace
}  // namespace tallyvane::feed
