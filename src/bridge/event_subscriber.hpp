#pragma once

#include "bridge/subscriber.hpp"

#include <array>

namespace tallyvane::bridge {

// A display on /events: the answer's head, then one server-sent event a datagram, the latest
// first, and a comment line when the stream has been idle. A stream too slow ends.
class EventSubscriber final : public Subscriber {
public:
    using Subscriber::Subscriber;

    // Writes the answer's head and joins the hub; a HEAD request gets the head alone.
    void start(bool headOnly);
    void keep_alive() override;

private:
    std::string_view form_of(const FeedMessage& message) const override { return message.event; }
    void read();

    std::array<char, 512> discard_{};  // whatever the display sends after its request
};

}  // namespace tallyvane::bridge
