#pragma once

#include "bridge/bridge_limits.hpp"
#include "bridge/feed_hub.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tallyvane::bridge {

// The bridge: event loops on threads of their own (one per logical processor unless told),
// each with its own subscribers. The first also receives the datagrams and accepts the
// connections, which it hands to the loops in turn; each datagram is made into its message
// once and published in every loop.
class BridgeServer {
public:
    explicit BridgeServer(BridgeLimits limits = {});
    BridgeServer(const BridgeServer&) = delete;
    BridgeServer& operator=(const BridgeServer&) = delete;
    ~BridgeServer() { stop(); }

    // Binds the datagram socket and the listening socket; gives the error line's text when one
    // cannot be bound ("cannot receive on ...", "cannot listen on ...").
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
    void accept();
    void keep_alive(Worker& worker);

    BridgeLimits limits_;
    SharedCounts counts_;
    std::vector<std::unique_ptr<Worker>> workers_;
    boost::asio::ip::udp::socket datagrams_;
    boost::asio::ip::tcp::acceptor listener_;
    std::string ownPort_;
    std::size_t nextWorker_ = 0;
    std::array<char, 65536> datagram_{};  // the largest UDP payload fits whole
    std::vector<std::jthread> threads_;
};

}  // namespace tallyvane::bridge
