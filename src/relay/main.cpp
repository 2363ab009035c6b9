// tallyvane-relay: forwards datagrams to one or more displays, losing, copying, reordering,
// corrupting and delaying them on purpose.
#include "companion/command_line.hpp"
#include "companion/companion_console.hpp"
#include "companion/destination.hpp"
#include "companion/listen_address.hpp"
#include "console.hpp"
#include "feed/match_tick.hpp"
#include "net/arrival_stamps.hpp"
#include "net/datagram_socket.hpp"
#include "net/udp_address.hpp"
#include "relay/command_line.hpp"
#include "relay/loop_guard.hpp"
#include "relay/relay_channel.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <csignal>
#include <string>
#include <unistd.h>
#include <variant>
#include <vector>

namespace {

namespace asio = boost::asio;
using boost::asio::ip::udp;
using tallyvane::write_line;
using tallyvane::companion::kRelayProgram;
using tallyvane::relay::Channel;
using tallyvane::relay::Clock;

struct Way {
    tallyvane::companion::Destination destination;
    Channel channel;
};

std::string summary_line(const Way& way) {
    const auto& c = way.channel.counts();
    return way.destination.address + ": received " + std::to_string(c.received) + ", sent " + std::to_string(c.sent) +
           ", dropped " + std::to_string(c.dropped) + ", duplicated " + std::to_string(c.duplicated) +
           ", reordered " + std::to_string(c.reordered) + ", held alone " + std::to_string(c.heldAlone) +
           ", corrupted " + std::to_string(c.corrupted) + ", failed " + std::to_string(c.failed) +
           ", pending " + std::to_string(c.pending);
}

// A destination that is the relay's own listening address: every datagram would come straight
// back to be forwarded again. A name is not looked up here; the loop guard stops what slips by.
bool is_own_address(const std::string& destination, const udp::endpoint& listening) {
    const auto answer = tallyvane::net::answer_without_look_up(destination);
    const auto* target = answer ? std::get_if<udp::endpoint>(&*answer) : nullptr;
    if (target == nullptr || target->port() != listening.port()) return false;
    if (target->address() == listening.address()) return true;
    // Listening on every address: the machine's loopback and "any" reach it too.
    return listening.address().is_unspecified() && (target->address().is_loopback() || target->address().is_unspecified());
}

class Relay {
public:
    Relay(asio::io_context& io, udp::socket& listener, std::vector<Way>& ways, bool quiet, tallyvane::companion::Console& console)
        : io_(io), listener_(listener), ways_(ways), quiet_(quiet), console_(console) {
        tallyvane::net::open_ipv4_sender(sender_);
    }

    void start() { receive(); }

    bool stopped_by_a_loop() const { return looped_; }

private:
    static constexpr int kBatch = 64;

    void receive() {
        listener_.async_wait(udp::socket::wait_read, [this](boost::system::error_code ec) {
            if (ec == asio::error::operation_aborted) return;
            read_waiting();
            if (looped_) return io_.stop();
            send_due();
            receive();
        });
    }

    // What waits, up to a batch, so that a flood cannot hold up the copies due meanwhile.
    void read_waiting() {
        for (int read = 0; read < kBatch && !looped_; ++read) {
            const auto arrival = tallyvane::net::receive_stamped(listener_, datagram_);
            if (arrival.kind == tallyvane::net::Arrival::Kind::None) return;
            if (arrival.kind == tallyvane::net::Arrival::Kind::Error) continue;
            // Scheduled from when the kernel took it in, however late it is read.
            const auto steadyNow = Clock::now();
            const auto at = arrival.at ? tallyvane::net::on_steady_clock(*arrival.at, steadyNow,
                                                                          std::chrono::system_clock::now())
                                       : steadyNow;
            const std::string_view bytes(datagram_.data(), arrival.size);
            if (loopGuard_.looping(bytes, at)) {
                looped_ = true;
                console_.err.line(std::string(kRelayProgram) + ": the same datagram came back more than " +
                                  std::to_string(tallyvane::relay::kLoopRepeats) + " times within " +
                                  std::to_string(tallyvane::relay::kLoopWindow.count()) +
                                  " ms: a destination sends it back here; stopped");
                return;
            }
            on_datagram(std::string(bytes), at);
        }
    }

    void on_datagram(const std::string& bytes, Clock::time_point arrived) {
        ++seq_;
        for (Way& way : ways_) {
            for (const std::string& impairment : way.channel.receive(arrived, seq_, bytes)) tell(seq_, way, impairment);
        }
    }

    // One line about what happened to datagram seq on its way to the destination.
    void tell(std::uint64_t seq, const Way& way, const std::string& what) {
        if (!quiet_) console_.out.line("datagram " + std::to_string(seq) + " to " + way.destination.address + ": " + what);
    }

    void send_due() {
        const auto now = Clock::now();
        std::optional<Clock::time_point> next;
        for (Way& way : ways_) {
            for (const auto& outgoing : way.channel.take_due(now)) {
                send(way, outgoing.bytes);
                if (!outgoing.note.empty()) tell(outgoing.seq, way, outgoing.note);
            }
            if (const auto due = way.channel.next_due(); due && (!next || *due < *next)) next = due;
        }
        if (!next) return;
        timer_.expires_at(*next);
        timer_.async_wait([this](boost::system::error_code ec) {
            if (!ec) send_due();
        });
    }

    void send(Way& way, const std::string& bytes) {
        const auto outcome = tallyvane::companion::send_to(way.destination, kRelayProgram, sender_, resolver_, bytes);
        way.channel.count_send(outcome.sent);
        if (outcome.news) console_.err.line(*outcome.news);
    }

    asio::io_context& io_;
    udp::socket& listener_;
    std::vector<Way>& ways_;
    const bool quiet_;
    tallyvane::companion::Console& console_;
    udp::resolver resolver_{io_};
    udp::socket sender_{io_};
    asio::steady_timer timer_{io_};
    tallyvane::relay::LoopGuard loopGuard_;
    bool looped_ = false;
    std::uint64_t seq_ = 0;
    std::array<char, 65536> datagram_{};  // the largest UDP payload fits whole
};

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);

    const auto read = tallyvane::relay::read_relay_command_line(argc, argv);
    if (const int* status = std::get_if<int>(&read)) return *status;
    const auto& [impairments, givenSeed, quiet, listen, targets] = std::get<tallyvane::relay::RelayOptions>(read);

    std::vector<std::string> addresses;
    for (const std::string& target : targets) addresses.push_back(tallyvane::companion::with_default_host(target));

    tallyvane::companion::Console console;
    std::vector<Way> ways;
    bool looped = false;
    {
        asio::io_context io;
        // Taken over before the socket is bound: from then on a stop request ends in the summary.
        // Its handlers go with it before the console is waited for: a second stop request then
        // ends the relay at once.
        asio::signal_set stop(io, SIGINT, SIGTERM);
        stop.async_wait([&](boost::system::error_code, int) { io.stop(); });
        udp::socket listener(io);
        if (const auto error = tallyvane::companion::bind_listener(listener, listen))
            return tallyvane::companion::bad_command_line(kRelayProgram, *error);
        if (const auto error = tallyvane::net::stamp_arrivals(listener))
            return tallyvane::companion::bad_command_line(kRelayProgram, listen + ": " + *error);
        for (const std::string& address : addresses) {
            if (is_own_address(address, listener.local_endpoint()))
                return tallyvane::companion::bad_command_line(
                    kRelayProgram, "destination " + address + " is where the relay receives: it would forward every datagram to itself");
        }

        std::uint64_t seed = 0;
        if (givenSeed) {
            seed = *givenSeed;
        } else {
            seed = tallyvane::feed::random_seed();
            write_line(STDERR_FILENO, "seed " + std::to_string(seed));
        }
        for (std::size_t i = 0; i < addresses.size(); ++i)
            ways.push_back({{addresses[i], {}}, Channel(impairments, tallyvane::relay::seeded_draws(seed, i))});

        try {
            Relay relay(io, listener, ways, quiet, console);
            relay.start();
            io.run();
            looped = relay.stopped_by_a_loop();
        } catch (const boost::system::system_error& error) {
            return console.cannot_send(kRelayProgram, error);
        }
    }
    console.finish();
    // Whole at the end, after every line before it.
    for (const Way& way : ways) write_line(STDOUT_FILENO, summary_line(way));
    return looped ? 1 : 0;
}
