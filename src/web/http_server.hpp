#pragma once

#include "game_state.hpp"
#include "web/file_descriptor.hpp"
#include "web/http_session.hpp"
#include "web/server_options.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tallyvane::web {

// The control interface's HTTP/1.1 server: worker threads (one per logical processor unless
// told), each with its own epoll loop and its own connections, all accepting from the one
// listening socket, so the workers share nothing else but the match.
class HttpServer {
public:
    explicit HttpServer(SharedGameState match, ServerOptions options = {});
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;
    ~HttpServer() { stop(); }

    // Binds and listens. Throws boost::system::system_error.
    void listen(const boost::asio::ip::tcp::endpoint& address);
    // The port listened on, which the system picks when listen() was given port 0.
    std::uint16_t port() const;

    // Starts the worker threads and returns; they serve until stop(). Throws std::system_error
    // when a thread cannot be started (the ones already started are stopped again).
    void start();

    // Stops the event loops and waits for the workers: a worker inside a handler finishes it.
    void stop();

private:
    struct Worker {
        explicit Worker(const HttpServer& server);

        FileDescriptor epoll;
        WorkerContext context;
        std::unordered_map<const HttpSession*, std::unique_ptr<HttpSession>> sessions;
        // Out of descriptors: accepting waits until then.
        std::optional<std::chrono::steady_clock::time_point> acceptAgain;
    };

    void serve(Worker& worker) const;
    void watch_listener(Worker& worker) const;
    void accept(Worker& worker) const;

    SharedGameState match_;
    ServerOptions options_;
    std::string port_;  // in decimal, once listening
    FileDescriptor listener_;
    FileDescriptor stopEvent_;  // readable once the workers are to stop
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<std::jthread> threads_;
};

}  // namespace tallyvane::web
