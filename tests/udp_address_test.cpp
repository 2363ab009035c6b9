#include "net/udp_address.hpp"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

namespace tallyvane::net {
namespace {

using boost::asio::ip::udp;

TEST(LookUpIpv4, Table) {
    struct Case {
        std::string destination;
        std::string address;  // empty when an error is expected
        unsigned short port;
        std::string error;
        bool lasting = true;  // for an error: no later look-up can mend it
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
        {":25835", "", 0, "Host not found (authoritative)"},  // an empty host is no host, now or later
        // An IPv6 address is an IPv6 address with or without brackets: no look-up makes it IPv4.
        {"::1:25835", "::1", 25835, ""},
        {"fe80::1:9", "fe80::1", 9, ""},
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
    for (const Case& c : cases) {
        const auto result = look_up_ipv4(c.destination, resolver);
        if (c.error.empty()) {
            const auto* endpoint = std::get_if<udp::endpoint>(&result);
            ASSERT_NE(endpoint, nullptr) << c.destination << ": " << std::get<LookupFailure>(result).reason;
            EXPECT_EQ(endpoint->address().to_string(), c.address) << c.destination;
            EXPECT_EQ(endpoint->port(), c.port) << c.destination;
        } else {
            const auto* failure = std::get_if<LookupFailure>(&result);
            ASSERT_NE(failure, nullptr) << c.destination;
            EXPECT_EQ(failure->reason, c.error) << c.destination;
            EXPECT_EQ(failure->lasting, c.lasting) << c.destination;
        }
    }
}

// Where the hosts file lists ::1 first, the answer's IPv4 address is still the one taken: the
// tool's black-box tests show that with such a file.
TEST(LookUpIpv4, LooksUpHostNamesWithThePort) {
    boost::asio::io_context io;
    udp::resolver resolver(io);
    const auto result = look_up_ipv4("localhost:+4242", resolver);
    const auto* endpoint = std::get_if<udp::endpoint>(&result);
    ASSERT_NE(endpoint, nullptr) << std::get<LookupFailure>(result).reason;
    EXPECT_EQ(endpoint->address().to_string(), "127.0.0.1");
    EXPECT_EQ(endpoint->port(), 4242);
}

}  // namespace
}  // namespace tallyvane::net
