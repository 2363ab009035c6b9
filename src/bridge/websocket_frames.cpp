/*
 * Encodes server frames and decodes one client frame at a time. read_client_frame returns nothing
 * until a whole frame is buffered, a close code for a frame that breaks the rules, or the unmasked
 * frame with its total length, so that the caller can erase those bytes.
 */
#include "bridge/websocket_frames.hpp"

namespace tallyvane::bridge {

namespace {

bool is_control(Opcode opcode) { return static_cast<std::uint8_t>(opcode) >= 8; }

// Opcodes 3 to 7 and 11 to 15 are reserved.
bool is_known(std::uint8_t opcode) { return opcode <= 2 || (opcode >= 8 && opcode <= 10); }

}  // namespace

std::string server_frame(Opcode opcode, std::string_view payload) {
    std::string frame;
    frame.reserve(payload.size() + 10);
    // The 0x80 bit marks the frame final, and the mask bit stays clear, as for any server frame.
    frame.push_back(static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode)));
    const std::uint64_t size = payload.size();
    // The shortest length form is used: a 300-byte payload gives 126, then 0x01 0x2C.
    if (size < 126) {
        frame.push_back(static_cast<char>(size));
    } else if (size <= 0xffff) {
        frame.push_back(static_cast<char>(126));
        for (int shift = 8; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((size >> shift) & 0xff));
    } else {
        frame.push_back(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((size >> shift) & 0xff));
    }
    frame.append(payload);
    return frame;
}

std::string close_payload(std::uint16_t code, std::string_view reason) {
    // The code is written big-endian, so 1008 becomes the bytes 0x03 0xF0.
    std::string payload{static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
    payload.append(reason);
    return payload;
}

std::optional<std::variant<ClientFrame, FrameRefusal>> read_client_frame(std::string_view bytes, std::size_t limit) {
    if (bytes.size() < 2) return std::nullopt;
    const auto first = static_cast<std::uint8_t>(bytes[0]);
    const auto second = static_cast<std::uint8_t>(bytes[1]);
    const bool fin = (first & 0x80) != 0;
    const std::uint8_t opcode = first & 0x0f;
    // Refuses set reserved bits (0x70), unknown opcodes, and frames whose mask bit (0x80 of the
    // second byte) is clear.
    if ((first & 0x70) != 0 || !is_known(opcode) || (second & 0x80) == 0) return FrameRefusal{kProtocolError};
    const auto kind = static_cast<Opcode>(opcode);

    std::size_t at = 2;
    std::uint64_t size = second & 0x7f;
    if (size >= 126) {
        const std::size_t digits = size == 126 ? 2 : 8;
        if (bytes.size() < at + digits) return std::nullopt;
        size = 0;
        for (std::size_t i = 0; i < digits; ++i) size = (size << 8) | static_cast<std::uint8_t>(bytes[at + i]);
        at += digits;
    }
    if (is_control(kind) && (!fin || size > 125)) return FrameRefusal{kProtocolError};
    // Checked from the header alone, so an oversized frame is refused before its payload is
    // buffered.
    if (size > limit) return FrameRefusal{kTooBig};
    // The 4-byte mask key comes before the payload.
    if (bytes.size() < at + 4 + size) return std::nullopt;

    const std::string_view mask = bytes.substr(at, 4);
    at += 4;
    ClientFrame frame{kind, std::string(bytes.substr(at, size)), at + static_cast<std::size_t>(size)};
    // Each payload byte is XORed with the mask key byte at its index modulo 4.
    for (std::size_t i = 0; i < frame.payload.size(); ++i) frame.payload[i] ^= mask[i % 4];
    return frame;
}

}  // namespace tallyvane::bridge
