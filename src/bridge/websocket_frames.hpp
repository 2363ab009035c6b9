#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tallyvane::bridge {

// The WebSocket frames of an established connection (RFC 6455), without extensions: the bridge
// writes whole frames of its own so that a datagram goes to the socket as soon as it comes,
// behind what is already there, and reads the display's frames only to answer them.
enum class Opcode : std::uint8_t { continuation = 0, text = 1, binary = 2, close = 8, ping = 9, pong = 10 };

// A frame from the server: unmasked, final.
std::string server_frame(Opcode opcode, std::string_view payload);

// The close frame's payload: the code, then the reason.
std::string close_payload(std::uint16_t code, std::string_view reason);

inline constexpr std::uint16_t kPolicyViolation = 1008;  // "too slow"
inline constexpr std::uint16_t kProtocolError = 1002;
inline constexpr std::uint16_t kTooBig = 1009;

// One frame from the display, or why the connection ends.
struct ClientFrame {
    Opcode opcode = Opcode::continuation;
    std::string payload;  // unmasked
    std::size_t size = 0;  // of the whole frame in the bytes read
};
struct FrameRefusal {
    std::uint16_t code;  // to close with
};

// The first frame in `bytes`, nothing while it has not come whole. A client's frame must be
// masked, use no reserved bit or opcode, and carry at most `limit` bytes; a control frame must
// be final and carry at most 125.
std::optional<std::variant<ClientFrame, FrameRefusal>> read_client_frame(std::string_view bytes, std::size_t limit);

}  // namespace tallyvane::bridge
