#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace tallyvane::bridge {

// The datagrams handed to one subscriber's socket that have not yet gone out to its system:
// they wait in the socket's send queue, where the kernel says how many bytes are still unsent
// (SIOCOUTQNSD), and count against the subscriber as much as those that still wait in the
// bridge. Bytes sent count as taken: the display's system acknowledges them only as its reader
// gets round to them, so a reader busy for a few milliseconds would seem behind.
class SentDatagrams {
public:
    // A datagram whose last byte is at `end`, counting every byte written to the socket.
    void sent(std::uint64_t end) { ends_.push_back(end); }

    // Of `written` bytes written in all, `unsent` still wait in the send queue: forgets the
    // datagrams taken whole and gives how many are left, a datagram partly taken among them.
    std::size_t waiting(std::uint64_t written, std::uint64_t unsent);

    // Left since the last count: never fewer than waiting() would give.
    std::size_t most() const { return ends_.size(); }

private:
    std::deque<std::uint64_t> ends_;  // ascending
};

// A subscriber for which `limit` datagrams wait, in the bridge and in its send queue together,
// is too slow: it is closed rather than served ever staler datagrams.
inline bool too_slow(std::size_t inBridge, std::size_t inSendQueue, std::size_t limit) {
    return inBridge + inSendQueue >= limit;
}

}  // namespace tallyvane::bridge
