// tallyvane-relay: forwards datagrams to one or more displays, losing, copying, reordering,
// corrupting and delaying them on purpose.
#include "companion/command_line.hpp"
#include "companion/listen_address.hpp"
#include "feed/match_tick.hpp"
#include "net/arrival_stamps.hpp"
#include "net/datagram_socket.hpp"
#include "net/udp_address.hpp"
#include "relay/command_line.hpp"
#include "relay/relay_channel.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <csignal>
#include <cstdio>
#include <random>
#include <string>
#include <variant>
#include <vector>

namespace {

namespace asio = boost::asio;
using boost::asio::ip::udp;
using tallyvane::relay::Channel;
using tallyvane::relay::Clock;

// One destination as given on the command line, with its own Channel, so each destination has its
// own draws, schedule and counts.
struct Destination {
    // As given, looked up again for every send as the tool does. The look-up blocks the one
    // event loop, which only a name, never an address, can make slow.
    std::string address;
    // Holds this destination's schedule and counts; summary_line reads the counts after the event
    // loop stops.
    Channel channel;
};

// Flushes after every line so that output reaches a pipe or a file as it happens, not when a
// buffer fills.
void print_line(std::FILE* stream, const std::string& text) {
    std::fputs((text + "\n").c_str(), stream);
    std::fflush(stream);
}

// Every counter of Counts on one line, so that received + duplicated can be checked against sent +
// dropped + failed + pending for each destination.
std::string summary_line(const Destination& destination) {
    const auto& c = destination.channel.counts();
    return destination.address + ": received " + std::to_string(c.received) + ", sent " + std::to_string(c.sent) +
           ", dropped " + std::to_string(c.dropped) + ", duplicated " + std::to_string(c.duplicated) +
           ", reordered " + std::to_string(c.reordered) + ", held alone " + std::to_string(c.heldAlone) +
           ", corrupted " + std::to_string(c.corrupted) + ", failed " + std::to_string(c.failed) +
           ", pending " + std::to_string(c.pending);
}

// Runs the relay on the one io_context thread: a readiness wait on the listener reads and
// schedules datagrams, then send_due sends what is due and arms the single timer for the earliest
// next due time across all destinations. It holds references to the listener and the destinations,
// which main keeps alive until after print_summary.
class Relay {
public:
    Relay(asio::io_context& io, udp::socket& listener, std::vector<Destination>& destinations, bool quiet)
        : io_(io), listener_(listener), destinations_(destinations), quiet_(quiet) {}

    void start() { receive(); }

    void print_summary() const {
        for (const Destination& destination : destinations_) print_line(stdout, summary_line(destination));
    }

private:
    // With 64, even under a flood send_due runs after at most 64 reads.
    static constexpr int kBatch = 64;

    // Waits for readability rather than reading, and re-arms itself after each round, so only one
    // wait is ever outstanding.
    void receive() {
        listener_.async_wait(udp::socket::wait_read, [this](boost::system::error_code ec) {
            // A cancelled wait ends the chain; any other error still goes on to read, send and
            // wait again.
            if (ec == asio::error::operation_aborted) return;
            read_waiting();
            // A datagram with no delay is due at once, so it goes out in this same callback
            // instead of waiting for the timer.
            send_due();
            receive();
        });
    }

    // What waits, up to a batch, so that a flood cannot hold up the copies due meanwhile.
    void read_waiting() {
        for (int read = 0; read < kBatch; ++read) {
            const auto arrival = tallyvane::net::receive_stamped(listener_, datagram_);
            // Nothing left to read ends the batch early.
            if (arrival.kind == tallyvane::net::Arrival::Kind::None) return;
            // A failed read is skipped but still counts toward kBatch, so repeated errors cannot
            // keep this loop going.
            if (arrival.kind == tallyvane::net::Arrival::Kind::Error) continue;
            // Scheduled from when the kernel took it in, however late it is read.
            const auto steadyNow = Clock::now();
            // The kernel's arrival stamp, moved onto the steady clock; without a stamp the
            // datagram counts as arrived now.
            const auto at = arrival.at ? tallyvane::net::on_steady_clock(*arrival.at, steadyNow,
                                                                          std::chrono::system_clock::now())
                                       : steadyNow;
            // Copies out the received bytes, since datagram_ is overwritten by the next read.
            on_datagram(std::string(datagram_.data(), arrival.size), at);
        }
    }

    // seq_ rises once per received datagram and is shared by all destinations, so one number names
    // the same datagram in every destination's lines.
    void on_datagram(const std::string& bytes, Clock::time_point arrived) {
        ++seq_;
        for (Destination& destination : destinations_) {
            for (const std::string& impairment : destination.channel.receive(arrived, seq_, bytes))
                tell(seq_, destination, impairment);
        }
    }

    // One line about what happened to datagram seq on its way to the destination.
    void tell(std::uint64_t seq, const Destination& destination, const std::string& what) const {
        // quiet hides only these per-datagram lines; send errors and the summary still print.
        if (!quiet_) print_line(stdout, "datagram " + std::to_string(seq) + " to " + destination.address + ": " + what);
    }

    // Sends what every channel has due, then points the one timer at the earliest next due time of
    // any channel.
    void send_due() {
        const auto now = Clock::now();
        std::optional<Clock::time_point> next;
        for (Destination& destination : destinations_) {
            for (const auto& outgoing : destination.channel.take_due(now)) {
                send(destination, outgoing.bytes);
                // Only the first copy of a held datagram carries a note, so a duplicate is
                // reported once.
                if (!outgoing.note.empty()) tell(outgoing.seq, destination, outgoing.note);
            }
            if (const auto due = destination.channel.next_due(); due && (!next || *due < *next)) next = due;
        }
        // Nothing pending anywhere: no timer is armed, and the next received datagram calls
        // send_due again.
        if (!next) return;
        // Resetting the expiry cancels a wait still pending from an earlier call.
        timer_.expires_at(*next);
        timer_.async_wait([this](boost::system::error_code ec) {
            // A wait cancelled by a later expires_at gets an error and does nothing, so only one
            // timer chain runs.
            if (!ec) send_due();
        });
    }

    void send(Destination& destination, const std::string& bytes) {
        auto target = tallyvane::net::look_up_ipv4(destination.address, resolver_);
        std::optional<std::string> error;
        if (const auto* endpoint = std::get_if<udp::endpoint>(&target)) {
            error = tallyvane::net::send_datagram(sender(endpoint->protocol()), *endpoint, bytes);
        } else {
            error = std::get<tallyvane::net::LookupFailure>(target).reason;
        }
        // Counted on every outcome, a failed look-up included, so pending falls by one for each
        // Outgoing.
        destination.channel.count_send(!error);
        // Printed whatever quiet says.
        if (error) print_line(stderr, std::string(tallyvane::companion::kRelayProgram) + ": " + destination.address + ": " + *error);
    }

    // A socket of the destination's family on a port the system picks, opened when first needed.
    udp::socket& sender(const udp& protocol) {
        // One socket per address family, shared by all destinations of that family.
        udp::socket& socket = protocol == udp::v4() ? v4_ : v6_;
        if (!socket.is_open()) {
            // The error code keeps a failed open from throwing; the socket stays closed and the
            // open is tried again on the next send.
            boost::system::error_code ec;
            socket.open(protocol, ec);
        }
        return socket;
    }

    asio::io_context& io_;
    udp::socket& listener_;
    std::vector<Destination>& destinations_;
    const bool quiet_;
    // Declared after io_, so these are built with the reference already bound.
    udp::resolver resolver_{io_};
    udp::socket v4_{io_};
    udp::socket v6_{io_};
    asio::steady_timer timer_{io_};
    std::uint64_t seq_ = 0;
    std::array<char, 65536> datagram_{};  // the largest UDP payload fits whole
};

}  // namespace

int main(int argc, char** argv) {
    // A closed standard output then makes writes fail instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    const auto read = tallyvane::relay::read_relay_command_line(argc, argv);
    // Ends here after --help (0) or a bad command line (2).
    if (const int* status = std::get_if<int>(&read)) return *status;
    const auto& [impairments, givenSeed, quiet, listen, targets] = std::get<tallyvane::relay::RelayOptions>(read);

    // Every destination is checked before anything is bound, so one bad address ends the run
    // before any datagram moves.
    for (const std::string& target : targets) {
        const auto parsed = tallyvane::net::parse_udp_address(target);
        if (const auto* error = std::get_if<std::string>(&parsed))
            return tallyvane::companion::bad_command_line(tallyvane::companion::kRelayProgram, "destination " + target + ": " + *error);
    }

    asio::io_context io;
    // Taken over before the socket is bound: from then on a stop request ends in the summary.
    asio::signal_set stop(io, SIGINT, SIGTERM);
    // Stopping the io_context makes run return, and the summary follows.
    stop.async_wait([&](boost::system::error_code, int) { io.stop(); });
    udp::socket listener(io);
    if (const auto error = tallyvane::companion::bind_listener(listener, listen))
        return tallyvane::companion::bad_command_line(tallyvane::companion::kRelayProgram, *error);
    if (const auto error = tallyvane::net::stamp_arrivals(listener))
        return tallyvane::companion::bad_command_line(tallyvane::companion::kRelayProgram, listen + ": " + *error);

    std::uint64_t seed = 0;
    // A given seed replays the same decisions; otherwise one is drawn and printed to standard
    // error so the run can be replayed.
    if (givenSeed) {
        seed = *givenSeed;
    } else {
        seed = tallyvane::feed::random_seed();
        print_line(stderr, "seed " + std::to_string(seed));
    }
    std::vector<Destination> destinations;
    // The destination's index goes into its seed, so two destinations given the same seed still
    // draw different, reproducible streams.
    for (std::size_t i = 0; i < targets.size(); ++i)
        destinations.push_back({targets[i], Channel(impairments, tallyvane::relay::seeded_draws(seed, i))});

    Relay relay(io, listener, destinations, quiet);
    relay.start();
    // Returns only after a stop request, since the listener wait is always pending.
    io.run();
    relay.print_summary();
    return 0;
}
