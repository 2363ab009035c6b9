#pragma once

#include "bridge/bridge_lines.hpp"
#include "bridge/feed_message.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace tallyvane::bridge {

class WebSocketSubscriber;
class EventSubscriber;

// The counts of all event loops together, read by the status line.
struct SharedCounts {
    std::atomic<std::uint64_t> datagrams{0};
    std::atomic<std::uint64_t> subscribers{0};
    std::atomic<std::uint64_t> dropped{0};

    BridgeCounts read() const { return {datagrams.load(), subscribers.load(), dropped.load()}; }
};

// The subscribers of one event loop and the latest datagram it has seen. Only that loop's
// thread uses it; it outlives the subscribers, which leave it when they end.
class FeedHub {
public:
    explicit FeedHub(SharedCounts& counts) : counts_(counts) {}
    FeedHub(const FeedHub&) = delete;
    FeedHub& operator=(const FeedHub&) = delete;

    // Every subscriber gets it after what it already has; one that is too slow is let go.
    void publish(const std::shared_ptr<const FeedMessage>& message);
    // The last datagram published; empty before the first.
    const std::shared_ptr<const FeedMessage>& latest() const { return latest_; }

    void join(WebSocketSubscriber* subscriber);
    void join(EventSubscriber* subscriber);
    void leave(WebSocketSubscriber* subscriber);
    void leave(EventSubscriber* subscriber);
    // A comment line to each event stream that has nothing to write.
    void keep_event_streams_alive();

    void count_too_slow() { ++counts_.dropped; }

private:
    SharedCounts& counts_;
    std::shared_ptr<const FeedMessage> latest_;
    std::vector<WebSocketSubscriber*> sockets_;
    std::vector<EventSubscriber*> streams_;
};

}  // namespace tallyvane::bridge
