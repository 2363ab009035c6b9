/*
 * Checks state_datagram_text, which renders every GameState member as one compact JSON object with
 * keys in alphabetical order and signed int32 values. It also checks net::send_datagram, which
 * sends a text over a UDP socket to an endpoint and returns nothing on success or an error text
 * otherwise. The fixture opens a feed socket and a display socket on IPv4, so a test can send from
 * one and read what arrived at the other.
 */
#include "feed/state_datagram.hpp"
#include "net/datagram_socket.hpp"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <array>
#include <limits>

namespace tallyvane::feed {
namespace {

using boost::asio::ip::udp;

TEST(StateDatagramText, ExactBytes) {
    struct Case {
        const char* name;
        void (*change)(GameState&);
        std::string text;
    };
    // Keys follow alphabetical order, not the order of the members. Each int32 member is written
    // out in full down to its minimum.
    const Case cases[] = {
        {"start-up", [](GameState&) {},
         R"({"mainClock":1200,"mainClockIsRunning":false,"penAway1":0,"penAway2":0,"penHome1":0,"penHome2":0,"period":1,"scoreAway":0,"scoreHome":2})"},
        {"running", [](GameState& s) { s.mainClockIsRunning = true; s.mainClock = 1199; s.penAway2 = 120; },
         R"({"mainClock":1199,"mainClockIsRunning":true,"penAway1":0,"penAway2":120,"penHome1":0,"penHome2":0,"period":1,"scoreAway":0,"scoreHome":2})"},
        {"negative period", [](GameState& s) { s.period = -1; },
         R"({"mainClock":1200,"mainClockIsRunning":false,"penAway1":0,"penAway2":0,"penHome1":0,"penHome2":0,"period":-1,"scoreAway":0,"scoreHome":2})"},
        {"home 10 away 9", [](GameState& s) { s.scoreHome = 10; s.scoreAway = 9; },
         R"({"mainClock":1200,"mainClockIsRunning":false,"penAway1":0,"penAway2":0,"penHome1":0,"penHome2":0,"period":1,"scoreAway":9,"scoreHome":10})"},
        {"extremes", [](GameState& s) {
             s.mainClock = s.scoreHome = s.scoreAway = s.period = std::numeric_limits<std::int32_t>::min();
             s.penHome1 = s.penHome2 = s.penAway1 = s.penAway2 = std::numeric_limits<std::int32_t>::min();
         },
         R"({"mainClock":-2147483648,"mainClockIsRunning":false,"penAway1":-2147483648,"penAway2":-2147483648,"penHome1":-2147483648,"penHome2":-2147483648,"period":-2147483648,"scoreAway":-2147483648,"scoreHome":-2147483648})"},
    };
    for (const Case& c : cases) {
        GameState state;
        c.change(state);
        EXPECT_EQ(state_datagram_text(state), c.text) << c.name;
    }
    // The start-up text is 136 bytes long.
    EXPECT_EQ(state_datagram_text(GameState{}).size(), 136u);
}

class SendDatagram : public ::testing::Test {
protected:
    // Both sockets bind to port 0, so the system chooses free ports. The display socket is
    // non-blocking, so received() returns at once when nothing is waiting.
    SendDatagram() {
        feed.open(udp::v4());
        feed.bind({boost::asio::ip::address_v4::any(), 0});
        display.open(udp::v4());
        display.bind({boost::asio::ip::address_v4::loopback(), 0});
        display.non_blocking(true);
    }

    std::string received() {
        std::array<char, 512> buffer{};
        boost::system::error_code ec;
        const auto size = display.receive(boost::asio::buffer(buffer), 0, ec);
        // Any receive error, including nothing waiting, reads as an empty string.
        return ec ? std::string() : std::string(buffer.data(), size);
    }

    boost::asio::io_context io;
    udp::socket feed{io};
    udp::socket display{io};
};

TEST_F(SendDatagram, SendsTheTextAsOneDatagram) {
    GameState state;
    state.period = 3;
    ASSERT_EQ(net::send_datagram(feed, display.local_endpoint(), state_datagram_text(state)), std::nullopt);
    EXPECT_EQ(received(), state_datagram_text(state));
    EXPECT_EQ(received(), "");  // exactly one
}

TEST_F(SendDatagram, ReportsWhyNothingWasSent) {
    // The feed socket is IPv4, so an IPv6 address cannot be sent to.
    const udp::endpoint v6(boost::asio::ip::address_v6::loopback(), display.local_endpoint().port());
    // The error comes back as non-empty text, and nothing reaches the display socket.
    const auto error = net::send_datagram(feed, v6, "{}");
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->empty());
    EXPECT_EQ(received(), "");
}

}  // namespace
}  // namespace tallyvane::feed
