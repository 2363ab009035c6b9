/*
 * Checks that resolve_listen_address turns a port alone, a host and port, a bracketed IPv6 address
 * or a host name into a UDP endpoint, and otherwise returns error text. An endpoint is printed and
 * compared whole; an error is searched for the expected words.
 */
#include "companion/listen_address.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <sstream>
#include <string>

namespace tallyvane::companion {
namespace {

using boost::asio::ip::udp;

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
            // An error passes if it contains the expected words anywhere, so the rest of its
            // wording can change.
            EXPECT_NE(std::get<std::string>(result).find(c.expected), std::string::npos)
                << c.address << ": " << std::get<std::string>(result);
        }
    }
}

}  // namespace
}  // namespace tallyvane::companion
