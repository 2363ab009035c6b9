#include "companion/listen_address.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <sstream>
#include <string>
#include <vector>

namespace tallyvane::companion {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::udp;

udp::endpoint at(const char* address) { return {make_address(address), 5000}; }

// The tool sends from an IPv4 socket: a receiver bound to ::1 would never hear it.
TEST(CompanionListenAddress, AnIPv4AddressIsPreferred) {
    const std::vector<udp::endpoint> both{at("::1"), at("127.0.0.1"), at("127.0.1.1")};
    EXPECT_EQ(receiving_endpoint(both), at("127.0.0.1"));
    const std::vector<udp::endpoint> onlyV6{at("::1"), at("fe80::1")};
    EXPECT_EQ(receiving_endpoint(onlyV6), at("::1"));
    EXPECT_EQ(receiving_endpoint({}), std::nullopt);
}

TEST(CompanionListenAddress, ReadsAndLooksUpHostAndPort) {
    boost::asio::io_context io;
    udp::resolver resolver(io);
    struct Case {
        const char* address;
        std::string expected;  // the endpoint, or a part of the error text
    };
    const Case cases[] = {
        {"25835", "127.0.0.1:25835"},
        {"0.0.0.0:25835", "0.0.0.0:25835"},
        {"[::1]:25835", "[::1]:25835"},  // an IPv6 address given as such stays
        {"localhost:25835", "127.0.0.1:25835"},
        {":25835", "not found"},
        {"99999", "invalid port value"},
    };
    for (const Case& c : cases) {
        const auto result = resolve_listen_address(c.address, resolver);
        if (const auto* endpoint = std::get_if<udp::endpoint>(&result)) {
            std::ostringstream text;
            text << *endpoint;
            EXPECT_EQ(text.str(), c.expected) << c.address;
        } else {
            EXPECT_NE(std::get<std::string>(result).find(c.expected), std::string::npos)
                << c.address << ": " << std::get<std::string>(result);
        }
    }
}

}  // namespace
}  // namespace tallyvane::companion
