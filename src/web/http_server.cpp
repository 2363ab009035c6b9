#include "web/http_server.hpp"

#include <boost/system/system_error.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>

namespace tallyvane::web {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void throw_system_error(const char* what) {
    throw boost::system::system_error(errno, boost::system::system_category(), what);
}

int checked(int result, const char* what) {
    if (result < 0) throw_system_error(what);
    return result;
}

void add(int epoll, int descriptor, std::uint32_t events, void* token) {
    epoll_event event{};
    event.events = events;
    event.data.ptr = token;
    checked(::epoll_ctl(epoll, EPOLL_CTL_ADD, descriptor, &event), "epoll_ctl");
}

// Milliseconds for epoll_wait, rounded up so that the loop never wakes just before a deadline.
int timeout_ms(std::optional<Clock::duration> wait) {
    if (!wait) return -1;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wait).count();
    return static_cast<int>(std::clamp<decltype(ms)>(ms, 0, 60'000));
}

}  // namespace

HttpServer::Worker::Worker(const HttpServer& server)
    : epoll(checked(::epoll_create1(EPOLL_CLOEXEC), "epoll_create1")),
      context(server.match_, server.options_, server.port_) {}

HttpServer::HttpServer(SharedGameState match, ServerOptions options)
    : match_(std::move(match)), options_(options),
      stopEvent_(checked(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), "eventfd")) {
    const unsigned count = options_.workers > 0 ? options_.workers : std::thread::hardware_concurrency();
    workers_.resize(std::max(1u, count));
    for (auto& worker : workers_) worker = std::make_unique<Worker>(*this);
}

void HttpServer::listen(const boost::asio::ip::tcp::endpoint& address) {
    FileDescriptor listener(
        checked(::socket(address.protocol().family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0), "socket"));
    // A restart right after a stop must bind even with old connections in TIME_WAIT. No
    // SO_REUSEPORT: a second server on the same port must fail to bind.
    const int on = 1;
    checked(::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), "setsockopt");
    checked(::bind(listener.get(), address.data(), static_cast<socklen_t>(address.size())), "bind");
    checked(::listen(listener.get(), SOMAXCONN), "listen");
    listener_ = std::move(listener);
    port_ = std::to_string(port());
}

std::uint16_t HttpServer::port() const {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

// The one listening socket in this worker's epoll. A new connection wakes one of the workers
// waiting in epoll_wait (EPOLLEXCLUSIVE) instead of all of them: in practice the first idle
// one, so under a light load one worker may take most connections; a busy one is not woken.
void HttpServer::watch_listener(Worker& worker) const {
    add(worker.epoll.get(), listener_.get(), EPOLLIN | EPOLLEXCLUSIVE, const_cast<FileDescriptor*>(&listener_));
}

void HttpServer::accept(Worker& worker) const {
    // At most 16 at a time, so that the connections this worker already serves get their turn
    // between accepts; the listener stays ready while more wait, and wakes a worker again.
    for (int i = 0; i < 16; ++i) {
        FileDescriptor socket(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!socket) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: wait for connections to close instead of spinning.
                ::epoll_ctl(worker.epoll.get(), EPOLL_CTL_DEL, listener_.get(), nullptr);
                worker.acceptAgain = Clock::now() + std::chrono::milliseconds(50);
            }
            return;  // none waiting, or that connection is lost
        }
        const int on = 1;
        ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        try {
            const int descriptor = socket.get();
            auto session = std::make_unique<HttpSession>(std::move(socket), worker.context);
            // Both directions, edge-triggered: registered once for the connection's life.
            add(worker.epoll.get(), descriptor, EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET, session.get());
            const HttpSession* key = session.get();
            worker.sessions.emplace(key, std::move(session));
        } catch (const std::exception&) {
            // That connection is lost; the worker keeps accepting.
        }
    }
}

void HttpServer::serve(Worker& worker) const {
    // As many as nginx takes per wait: with a thousand busy connections a worker needs one wait
    // per round of them, not two.
    std::array<epoll_event, 512> events;
    for (;;) {
        auto now = Clock::now();
        if (worker.acceptAgain && *worker.acceptAgain <= now) {
            worker.acceptAgain.reset();
            try {
                watch_listener(worker);
            } catch (const std::exception&) {
                worker.acceptAgain = now + std::chrono::milliseconds(50);
            }
        }
        std::optional<Clock::duration> wait = worker.context.deadlines.wait_before_sweep(now);
        if (worker.acceptAgain) wait = std::min(wait.value_or(Clock::duration::max()), *worker.acceptAgain - now);
        const int count = ::epoll_wait(worker.epoll.get(), events.data(), static_cast<int>(events.size()), timeout_ms(wait));
        if (count < 0 && errno != EINTR) return;
        for (int i = 0; i < count; ++i) {
            void* token = events[i].data.ptr;
            if (token == &stopEvent_) return;
            if (token == &listener_) {
                accept(worker);
                continue;
            }
            auto* session = static_cast<HttpSession*>(token);
            bool open = false;
            try {
                open = session->on_ready(events[i].events);
            } catch (const std::exception&) {
                // A handler that throws loses its own connection, never the worker thread.
            }
            if (!open) worker.sessions.erase(session);
        }
        now = Clock::now();
        worker.context.deadlines.sweep(now, [&worker](DeadlineSweep::Entry& entry) {
            worker.sessions.erase(static_cast<const HttpSession*>(&entry));
        });
    }
}

void HttpServer::start() {
    for (auto& worker : workers_) {
        watch_listener(*worker);
        add(worker->epoll.get(), stopEvent_.get(), EPOLLIN, const_cast<FileDescriptor*>(&stopEvent_));
    }
    threads_.reserve(workers_.size());
    try {
        for (auto& worker : workers_) threads_.emplace_back([this, &worker] { serve(*worker); });
    } catch (...) {
        stop();
        throw;
    }
}

void HttpServer::stop() {
    if (!threads_.empty()) {
        // Level-triggered and never read: every worker sees it at its next wait.
        const std::uint64_t one = 1;
        while (::write(stopEvent_.get(), &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
    threads_.clear();  // joins
    // As before start(), so that a server started again does not stop at once: the stop
    // event read back, the listener and the event out of every worker's epoll.
    std::uint64_t count = 0;
    while (::read(stopEvent_.get(), &count, sizeof count) < 0 && errno == EINTR) {
    }
    for (auto& worker : workers_) {
        ::epoll_ctl(worker->epoll.get(), EPOLL_CTL_DEL, listener_.get(), nullptr);
        ::epoll_ctl(worker->epoll.get(), EPOLL_CTL_DEL, stopEvent_.get(), nullptr);
        worker->acceptAgain.reset();
    }
}

}  // namespace tallyvane::web
