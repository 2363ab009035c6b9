#pragma once

#include "bridge/bridge_limits.hpp"
#include "bridge/feed_hub.hpp"
#include "bridge/senders.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tallyvane::bridge {

// The bridge: event loops on threads of their own (one per logical processor unless told),
// each with its own subscribers. The first also receives the datagrams (from the one sender
// `from` names, if given) and accepts the connections, which it hands to the loops in turn;
// each datagram is made into its message once, and what came together is published together
// in every loop.
class BridgeServer {
public:
    // Gets each line for standard error: a second sender, no descriptors left for a connection.
    using Notice = std::function<void(const std::string&)>;

    explicit BridgeServer(BridgeLimits limits = {}, std::optional<SenderFilter> from = {}, Notice notice = {});
    BridgeServer(const BridgeServer&) = delete;
    BridgeServer& operator=(const BridgeServer&) = delete;
    ~BridgeServer() { stop(); }

    // Binds the datagram socket, with room for a burst, and the listening socket; gives the
    // error line's text when one cannot be bound ("cannot receive on ...", "cannot listen on ...").
    std::optional<std::string> bind(const boost::asio::ip::udp::endpoint& datagrams,
                                    const boost::asio::ip::tcp::endpoint& listen);
    boost::asio::ip::udp::endpoint datagram_address() const;
    boost::asio::ip::tcp::endpoint http_address() const;

    // Starts the threads and returns; they serve until stop(). Throws std::system_error when a
    // thread cannot be started.
    void start();
    // Stops the loops and waits for the threads.
    void stop();

    BridgeCounts counts() const { return counts_.read(); }

private:
    struct Worker {
        explicit Worker(SharedCounts& counts) : hub(counts) {}
        FeedHub hub;  // first: the subscribers the loop still holds leave it when the loop goes
        boost::asio::io_context io{1};
        std::optional<boost::asio::steady_timer> keepAlive;
    };

    void receive();
    // The datagrams waiting, up to a batch, each checked for its sender.
    std::vector<Message> take_waiting();
    void accept();
    void say(const std::string& line) const {
        if (notice_) notice_(line);
    }
    void keep_alive(Worker& worker);

    BridgeLimits limits_;
    std::optional<SenderFilter> from_;
    Notice notice_;
    SharedCounts counts_;
    std::vector<std::unique_ptr<Worker>> workers_;
    boost::asio::ip::udp::socket datagrams_;
    boost::asio::ip::tcp::acceptor listener_;
    std::string ownPort_;
    std::size_t nextWorker_ = 0;
    // Only the first loop's thread uses these.
    std::array<char, 65536> datagram_{};  // the largest UDP payload fits whole
    std::uint32_t drops_ = 0;            // the socket's count as of the latest datagram
    Senders senders_;
    bool saidOtherSender_ = false;
    bool saidNoDescriptors_ = false;
    std::vector<std::jthread> threads_;
};

}  // namespace tallyvane::bridge
