#pragma once

#include "game_state.hpp"
#include "loopback.hpp"
#include "web/http_server.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallyvane::testing {

using blackbox::Clock;
using blackbox::HttpConnection;
using blackbox::HttpResponse;
using blackbox::kAnswerTimeout;

// The program's deadlines and limits, with two workers and a sweep every 10 ms: a test about a
// deadline makes that one short. No other test waits for a deadline, and a slow machine or a
// sanitizer never makes one pass in the middle of a test.
inline web::ServerOptions test_options() {
    web::ServerOptions options;
    options.sweepInterval = std::chrono::milliseconds(10);
    options.workers = 2;
    return options;
}

// The HTTP server serving a match of its own in this process, on a port the system picks.
// Stopped when it goes.
class InProcessServer {
public:
    explicit InProcessServer(const web::ServerOptions& options = test_options())
        : match_(SharedGameState::create()), server_(match_, options) {
        server_.listen({boost::asio::ip::address_v4::loopback(), 0});
        server_.start();
        host_ = "Host: 127.0.0.1:" + std::to_string(server_.port()) + "\r\n";
    }

    std::uint16_t port() const { return server_.port(); }
    // Stops the workers and starts them again on the same listening socket.
    void restart() {
        server_.stop();
        server_.start();
    }
    // The Host line a client of this server sends, e.g. "Host: 127.0.0.1:40123\r\n".
    const std::string& host() const { return host_; }
    GameState state() const { return *match_.lock(); }

    std::optional<HttpConnection> connect() const { return HttpConnection::open(port()); }
    // Sends request bytes on a fresh connection and reads one answer.
    std::optional<HttpResponse> exchange(std::string_view bytes,
                                         Clock::duration timeout = std::chrono::seconds(5)) const {
        return blackbox::exchange(bytes, timeout, port());
    }
    // The bytes of a request with this server's Host line and any further header lines.
    std::string request(std::string_view method, std::string_view target, std::string_view moreHeaders = "",
                        std::string_view version = "HTTP/1.1") const {
        return blackbox::request(method, target, host_ + std::string(moreHeaders), version);
    }

private:
    SharedGameState match_;
    web::HttpServer server_;
    std::string host_;
};

}  // namespace tallyvane::testing
