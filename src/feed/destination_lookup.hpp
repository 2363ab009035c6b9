#pragma once

#include "net/udp_address.hpp"

#include <boost/asio/ip/udp.hpp>

#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace tallyvane::feed {

// The feed's destination for each datagram. A host name is looked up on a thread of its own,
// one look-up a second, each asked for right after a datagram and used by the next one, so a
// slow resolver never holds the feed's schedule up: a look-up that has not answered by the next
// datagram's time interrupts the feed, which resumes on the first second after the answer.
class DestinationLookup {
public:
    using Target = std::variant<boost::asio::ip::udp::endpoint, net::LookupFailure>;

    // Asks for the first look-up at once.
    explicit DestinationLookup(std::string destination);
    ~DestinationLookup();
    DestinationLookup(const DestinationLookup&) = delete;
    DestinationLookup& operator=(const DestinationLookup&) = delete;

    // The target of the datagram due now; never waits. A literal address, and a text that no
    // look-up can mend, give their answer at once; a name gives the latest look-up's answer, or,
    // while it is still under way, the failure before it or "the look-up of HOST has not answered yet".
    Target target();
    // Asks for the next datagram's look-up, unless one is still under way.
    void ask_again();

private:
    struct Worker;

    std::optional<Target> fixed_;
    std::shared_ptr<Worker> worker_;  // shared with the look-up thread, which outlives us if a look-up hangs
};

}  // namespace tallyvane::feed
