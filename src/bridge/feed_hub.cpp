/*
 * Keeps one event loop's subscribers and its latest message. Batches and keep-alive ticks go out
 * through each(), which copes with a subscriber leaving mid-walk by nulling its slot and
 * compacting afterwards.
 */
#include "bridge/feed_hub.hpp"

#include "bridge/subscriber.hpp"

#include <algorithm>

namespace tallyvane::bridge {

template <typename Call>
void FeedHub::each(Call call) {
    visiting_ = true;
    // The slot is held by reference, so a subscriber that leaves during the call shows here as
    // nullptr and is not counted down twice.
    for (Subscriber*& place : subscribers_) {
        if (place == nullptr) continue;
        Subscriber* const subscriber = place;
        // False: it takes no more, and goes unless it already left meanwhile.
        if (!call(*subscriber) && place != nullptr) {
            place = nullptr;
            --counts_.subscribers;
        }
    }
    visiting_ = false;
    // Compaction waits until after the walk, because erasing inside the loop would invalidate its
    // iterator.
    std::erase(subscribers_, nullptr);
}

void FeedHub::publish(std::span<const Message> messages) {
    if (messages.empty()) return;
    // Only a batch's last message becomes latest. An empty batch returns earlier and leaves it as
    // it was.
    latest_ = messages.back();
    each([&](Subscriber& subscriber) { return subscriber.deliver(messages); });
}

void FeedHub::join(Subscriber* subscriber) {
    subscribers_.push_back(subscriber);
    ++counts_.subscribers;
}

void FeedHub::leave(Subscriber* subscriber) {
    const auto found = std::find(subscribers_.begin(), subscribers_.end(), subscriber);
    if (found == subscribers_.end()) return;
    --counts_.subscribers;
    if (visiting_) {
        *found = nullptr;
    } else {
        *found = subscribers_.back();
        subscribers_.pop_back();
    }
}

void FeedHub::keep_alive() {
    each([](Subscriber& subscriber) {
        subscriber.keep_alive();
        return true;
    });
}

}  // namespace tallyvane::bridge
