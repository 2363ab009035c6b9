#include "bridge/feed_message.hpp"

#include "bridge/websocket_frames.hpp"
#include "feed/datagram_json.hpp"

namespace tallyvane::bridge {

FeedMessage make_feed_message(std::string bytes) {
    FeedMessage message;
    message.utf8 = feed::is_utf8(bytes);
    // An event's data ends at a line end, so a datagram that holds one cannot go as it is.
    if (message.utf8 && bytes.find_first_of("\r\n") == std::string::npos) {
        message.event.reserve(bytes.size() + 8);
        message.event.append("data: ").append(bytes).append("\n\n");
    } else {
        message.event.append("event: broken\ndata: ").append(feed::json_text(bytes)).append("\n\n");
    }
    message.frame = server_frame(message.utf8 ? Opcode::text : Opcode::binary, bytes);
    message.bytes = std::move(bytes);
    return message;
}

}  // namespace tallyvane::bridge
