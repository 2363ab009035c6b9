#include "web/http_server.hpp"

#include "web/http_session.hpp"

#include <boost/asio/strand.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

namespace tallyvane::web {

namespace asio = boost::asio;
using asio::ip::tcp;

HttpServer::HttpServer(SharedGameState match)
    : match_(std::move(match)), stopSignals_(io_, SIGINT, SIGTERM), acceptor_(io_), acceptRetry_(io_) {}

void HttpServer::listen(const tcp::endpoint& address) {
    acceptor_.open(address.protocol());
    // A restart right after a stop must bind even with old connections in TIME_WAIT.
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(address);
    acceptor_.listen(asio::socket_base::max_listen_connections);
}

void HttpServer::accept() {
    acceptor_.async_accept(asio::make_strand(io_), [this](boost::system::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted) return;
        if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
            ec == asio::error::no_memory || ec.value() == ENFILE) {
            // Out of descriptors: wait for connections to close instead of spinning.
            acceptRetry_.expires_after(std::chrono::milliseconds(50));
            acceptRetry_.async_wait([this](boost::system::error_code) { accept(); });
            return;
        }
        if (!ec) start_http_session(std::move(socket), match_);
        accept();
    });
}

void HttpServer::serve() {
    // A handler that throws loses its own connection, never the worker thread.
    for (;;) {
        try {
            io_.run();
            return;
        } catch (const std::exception&) {
        }
    }
}

void HttpServer::run() {
    stopSignals_.async_wait([this](boost::system::error_code, int) { io_.stop(); });
    accept();

    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) threads.emplace_back([this] { serve(); });
}

}  // namespace tallyvane::web
