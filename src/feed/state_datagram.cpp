#include "feed/state_datagram.hpp"

#include "console.hpp"
#include "feed/destination.hpp"

#include <boost/asio/buffer.hpp>
#include <nlohmann/json.hpp>

#include <variant>

namespace tallyvane::feed {

std::string state_datagram_text(const GameState& state) {
    // nlohmann::json objects are ordered maps, so the keys come out in byte order.
    const nlohmann::json object = {
        {"mainClock", state.mainClock}, {"mainClockIsRunning", state.mainClockIsRunning},
        {"penAway1", state.penAway1},   {"penAway2", state.penAway2},
        {"penHome1", state.penHome1},   {"penHome2", state.penHome2},
        {"period", state.period},       {"scoreAway", state.scoreAway},
        {"scoreHome", state.scoreHome},
    };
    return object.dump();
}

std::optional<std::string> send_state_datagram(const GameState& state, boost::asio::ip::udp::socket& socket,
                                               std::string_view destination) {
    const std::string text = state_datagram_text(state);

    boost::asio::ip::udp::resolver resolver(socket.get_executor());
    const auto target = resolve_destination(destination, resolver);
    if (const auto* error = std::get_if<std::string>(&target)) return *error;

    boost::system::error_code ec;
    socket.send_to(boost::asio::buffer(text), std::get<boost::asio::ip::udp::endpoint>(target), 0, ec);
    if (ec) return ec.message();

    console::out_line("Sent: " + text);
    return std::nullopt;
}

}  // namespace tallyvane::feed
