#pragma once

#include <string>
#include <string_view>

namespace tallyvane::bridge {

// One datagram as every subscriber gets it, made once when it arrives and shared by all.
struct FeedMessage {
    std::string bytes;  // the datagram exactly as it arrived
    bool utf8 = false;  // a WebSocket text message and application/json at /latest; else binary
    std::string event;  // the whole server-sent event, its blank line included
    std::string frame;  // the whole WebSocket message: text when utf8, else binary
};

// The message for a datagram. A datagram an event can carry exactly (UTF-8 without CR or LF)
// is the event's data as it is; any other goes as an event named "broken" whose data is the
// datagram as one JSON string, escaped as the watcher's recordings escape it.
FeedMessage make_feed_message(std::string bytes);

// A comment line for the event stream, which keeps idle proxies from closing it.
inline constexpr std::string_view kKeepAliveComment = ": keep-alive\n\n";

}  // namespace tallyvane::bridge
