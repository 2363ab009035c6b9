#pragma once

#include "bridge/feed_message.hpp"

#include <cstddef>
#include <deque>
#include <memory>

namespace tallyvane::bridge {

// The datagrams one subscriber has yet to take, the one being written first. It holds `limit`
// at most: a subscriber that falls further behind is too slow, and what waited is let go.
class Outbox {
public:
    using Message = std::shared_ptr<const FeedMessage>;

    explicit Outbox(std::size_t limit) : limit_(limit) {}

    // False, and empty from then on, when the subscriber already had `limit` datagrams to take.
    bool add(Message message) {
        if (tooSlow_) return false;
        if (waiting_.size() >= limit_) {
            tooSlow_ = true;
            waiting_.clear();
            return false;
        }
        waiting_.push_back(std::move(message));
        return true;
    }
    bool empty() const { return waiting_.empty(); }
    bool too_slow() const { return tooSlow_; }
    const Message& front() const { return waiting_.front(); }
    // Once the front one is written.
    void pop() {
        if (!waiting_.empty()) waiting_.pop_front();
    }

private:
    std::size_t limit_;
    std::deque<Message> waiting_;
    bool tooSlow_ = false;
};

}  // namespace tallyvane::bridge
