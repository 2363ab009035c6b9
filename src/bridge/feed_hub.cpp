#include "bridge/feed_hub.hpp"

#include "bridge/event_subscriber.hpp"
#include "bridge/websocket_subscriber.hpp"

#include <algorithm>

namespace tallyvane::bridge {
namespace {

// Hands the message to each subscriber; those that fell too far behind leave the list.
template <typename Subscriber>
std::size_t deliver_to_all(std::vector<Subscriber*>& subscribers, const std::shared_ptr<const FeedMessage>& message) {
    const auto kept = std::remove_if(subscribers.begin(), subscribers.end(),
                                     [&](Subscriber* subscriber) { return !subscriber->deliver(message); });
    const auto gone = static_cast<std::size_t>(subscribers.end() - kept);
    subscribers.erase(kept, subscribers.end());
    return gone;
}

template <typename Subscriber>
void remove(std::vector<Subscriber*>& subscribers, Subscriber* subscriber, SharedCounts& counts) {
    const auto found = std::find(subscribers.begin(), subscribers.end(), subscriber);
    if (found == subscribers.end()) return;
    *found = subscribers.back();
    subscribers.pop_back();
    --counts.subscribers;
}

}  // namespace

void FeedHub::publish(const std::shared_ptr<const FeedMessage>& message) {
    latest_ = message;
    const std::size_t gone = deliver_to_all(sockets_, message) + deliver_to_all(streams_, message);
    counts_.subscribers -= gone;
}

void FeedHub::join(WebSocketSubscriber* subscriber) {
    sockets_.push_back(subscriber);
    ++counts_.subscribers;
}

void FeedHub::join(EventSubscriber* subscriber) {
    streams_.push_back(subscriber);
    ++counts_.subscribers;
}

void FeedHub::leave(WebSocketSubscriber* subscriber) { remove(sockets_, subscriber, counts_); }

void FeedHub::leave(EventSubscriber* subscriber) { remove(streams_, subscriber, counts_); }

void FeedHub::keep_event_streams_alive() {
    for (EventSubscriber* stream : streams_) stream->keep_alive();
}

}  // namespace tallyvane::bridge
