#pragma once

#include "bridge/bridge_lines.hpp"
#include "bridge/feed_message.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tallyvane::bridge {

class Subscriber;
using Message = std::shared_ptr<const FeedMessage>;

// The counts of all event loops together, read by the status line.
struct SharedCounts {
    std::atomic<std::uint64_t> datagrams{0};
    std::atomic<std::uint64_t> lost{0};
    std::atomic<std::uint64_t> senders{0};
    std::atomic<std::uint64_t> subscribers{0};
    std::atomic<std::uint64_t> dropped{0};

    BridgeCounts read() const {
        return {datagrams.load(), lost.load(), senders.load(), subscribers.load(), dropped.load()};
    }
};

// The subscribers of one event loop, WebSocket and event stream alike, and the latest datagram
// it has seen. Only that loop's thread uses it; it outlives the subscribers, which leave it
// when they end.
class FeedHub {
public:
    explicit FeedHub(SharedCounts& counts) : counts_(counts) {}
    FeedHub(const FeedHub&) = delete;
    FeedHub& operator=(const FeedHub&) = delete;

    // Every subscriber gets these, in order, after what it already has; one that is too slow is
    // let go.
    void publish(std::span<const Message> messages);
    // The last datagram published; empty before the first.
    const Message& latest() const { return latest_; }

    void join(Subscriber* subscriber);
    // Nothing when it has already left.
    void leave(Subscriber* subscriber);
    // The regular tick for each subscriber: a comment line to an idle event stream.
    void keep_alive();

    void count_too_slow() { ++counts_.dropped; }

private:
    // A subscriber may leave while it is called: its place is emptied, and dropped after.
    template <typename Call>
    void each(Call call);

    SharedCounts& counts_;
    Message latest_;
    std::vector<Subscriber*> subscribers_;
    bool visiting_ = false;
};

}  // namespace tallyvane::bridge
