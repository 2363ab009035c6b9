#include "web/http_server.hpp"

#include "web/http_session.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace tallyvane::web {

namespace asio = boost::asio;
using asio::ip::tcp;

HttpServer::Worker::Worker(const HttpServer& server)
    : context{server.match_, server.options_, server.port_, DeadlineSweep(io, server.options_.sweepInterval), {}} {}

HttpServer::HttpServer(SharedGameState match, ServerOptions options)
    : match_(std::move(match)), options_(options) {
    const unsigned count = options_.workers > 0 ? options_.workers : std::thread::hardware_concurrency();
    workers_.resize(std::max(1u, count));
    for (auto& worker : workers_) worker = std::make_unique<Worker>(*this);
}

void HttpServer::listen(const tcp::endpoint& address) {
    tcp::acceptor& first = workers_.front()->acceptor;
    first.open(address.protocol());
    // A restart right after a stop must bind even with old connections in TIME_WAIT.
    first.set_option(tcp::acceptor::reuse_address(true));
    first.bind(address);
    first.listen(asio::socket_base::max_listen_connections);
    // Every worker accepts on its own handle of the one listening socket: whichever is free
    // takes the next connection, and no connection waits behind another worker's queue.
    for (std::size_t i = 1; i < workers_.size(); ++i) {
        const int handle = ::dup(first.native_handle());
        if (handle < 0) throw boost::system::system_error(errno, boost::system::system_category(), "dup");
        workers_[i]->acceptor.assign(address.protocol(), handle);
    }
    port_ = std::to_string(port());
}

std::uint16_t HttpServer::port() const { return workers_.front()->acceptor.local_endpoint().port(); }

void HttpServer::accept(Worker& worker) {
    worker.acceptor.async_accept([this, &worker](boost::system::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted) return;
        if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
            ec.value() == ENFILE) {
            // Out of descriptors: wait for connections to close instead of spinning.
            worker.acceptRetry.expires_after(std::chrono::milliseconds(50));
            worker.acceptRetry.async_wait([this, &worker](boost::system::error_code) { accept(worker); });
            return;
        }
        if (!ec) {
            socket.set_option(tcp::no_delay(true), ec);
            try {
                start_http_session(std::move(socket), worker.context);
            } catch (const std::exception&) {
                // That connection is lost; the worker keeps accepting.
            }
        }
        accept(worker);
    });
}

void HttpServer::serve(Worker& worker) {
    // A handler that throws loses its own connection, never the worker thread.
    for (;;) {
        try {
            worker.io.run();
            return;
        } catch (const std::exception&) {
        }
    }
}

void HttpServer::start() {
    for (auto& worker : workers_) accept(*worker);
    threads_.reserve(workers_.size());
    try {
        for (auto& worker : workers_) threads_.emplace_back([&worker] { serve(*worker); });
    } catch (...) {
        stop();
        throw;
    }
}

void HttpServer::stop() {
    for (auto& worker : workers_) worker->io.stop();
    threads_.clear();  // joins
}

}  // namespace tallyvane::web
