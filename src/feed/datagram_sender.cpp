/*
 * Makes the feed's socket and its I/O context on the heap, then opens the socket for IPv4 sending.
 */
#include "feed/datagram_sender.hpp"

#include "net/datagram_socket.hpp"

namespace tallyvane::feed {

std::unique_ptr<FeedSocket> open_feed_socket() {
    auto feed = std::make_unique<FeedSocket>();
    net::open_ipv4_sender(feed->socket);
    return feed;
}

}  // namespace tallyvane::feed
