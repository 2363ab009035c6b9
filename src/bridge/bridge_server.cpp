#include "bridge/bridge_server.hpp"

#include "bridge/http_connection.hpp"
#include "net/arrival_stamps.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <sys/resource.h>
#include <utility>

namespace tallyvane::bridge {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;

namespace {

unsigned worker_count(unsigned asked) {
    if (asked > 0) return asked;
    return std::max(1u, std::thread::hardware_concurrency());
}

// A subscriber's kernel buffer kept small: what a display that stops reading leaves unsent in
// it counts against it as well, and a thousand displays hold little memory.
constexpr int kSendBuffer = 64 * 1024;

// A burst of a thousand of the feed's datagrams, a player let go at full speed or a sender
// released from a stop, waits whole in the receive buffer while the bridge is held up: the
// system reckons a small datagram at several hundred bytes of it, and doubles what is asked.
constexpr int kReceiveBuffer = 2 << 20;

// Datagrams read at one go: what comes together reaches the subscribers together.
constexpr int kBatch = 64;

std::string text_of(const udp::endpoint& endpoint) {
    std::ostringstream text;
    text << endpoint;
    return text.str();
}

std::uint64_t open_file_limit() {
    rlimit files{};
    return ::getrlimit(RLIMIT_NOFILE, &files) == 0 ? files.rlim_cur : 0;
}

}  // namespace

BridgeServer::BridgeServer(BridgeLimits limits, std::optional<SenderFilter> from, Notice notice)
    : limits_(limits), from_(std::move(from)), notice_(std::move(notice)), workers_([&] {
          std::vector<std::unique_ptr<Worker>> workers;
          for (unsigned i = 0; i < worker_count(limits.workers); ++i) workers.push_back(std::make_unique<Worker>(counts_));
          return workers;
      }()),
      datagrams_(workers_.front()->io), listener_(workers_.front()->io) {}

std::optional<std::string> BridgeServer::bind(const udp::endpoint& datagrams, const tcp::endpoint& listen) {
    boost::system::error_code ec;
    datagrams_.open(datagrams.protocol(), ec);
    if (!ec) datagrams_.bind(datagrams, ec);
    if (!ec) datagrams_.non_blocking(true, ec);
    if (ec) {
        std::ostringstream text;
        text << "cannot receive on " << datagrams << ": " << ec.message();
        return text.str();
    }
    if (auto error = net::count_drops(datagrams_, kReceiveBuffer)) return "cannot receive on " + text_of(datagrams) + ": " + *error;
    listener_.open(listen.protocol(), ec);
    if (!ec) listener_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) listener_.bind(listen, ec);
    if (!ec) listener_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        std::ostringstream text;
        text << "cannot listen on " << listen << ": " << ec.message();
        return text.str();
    }
    ownPort_ = std::to_string(listener_.local_endpoint().port());
    return std::nullopt;
}

udp::endpoint BridgeServer::datagram_address() const { return datagrams_.local_endpoint(); }

tcp::endpoint BridgeServer::http_address() const { return listener_.local_endpoint(); }

void BridgeServer::start() {
    receive();
    accept();
    for (auto& worker : workers_) {
        worker->keepAlive.emplace(worker->io);
        keep_alive(*worker);
    }
    try {
        for (auto& worker : workers_) threads_.emplace_back([&io = worker->io] { io.run(); });
    } catch (...) {
        stop();
        throw;
    }
}

void BridgeServer::stop() {
    for (auto& worker : workers_) worker->io.stop();
    threads_.clear();  // joins
}

void BridgeServer::receive() {
    datagrams_.async_wait(udp::socket::wait_read, [this](boost::system::error_code ec) {
        if (ec == asio::error::operation_aborted) return;
        auto batch = std::make_shared<const std::vector<Message>>(take_waiting());
        if (!batch->empty()) {
            workers_.front()->hub.publish(*batch);
            for (std::size_t i = 1; i < workers_.size(); ++i) {
                FeedHub& hub = workers_[i]->hub;
                asio::post(workers_[i]->io, [&hub, batch] { hub.publish(*batch); });
            }
        }
        receive();
    });
}

std::vector<Message> BridgeServer::take_waiting() {
    std::vector<Message> batch;
    for (int i = 0; i < kBatch; ++i) {
        const auto arrival = net::receive_stamped(datagrams_, datagram_);
        if (arrival.kind == net::Arrival::Kind::None) break;
        // Anything else the socket reports (an ICMP error, say) is not a datagram.
        if (arrival.kind == net::Arrival::Kind::Error) continue;
        // The counter wraps at 2^32; the difference does not.
        counts_.lost += static_cast<std::uint32_t>(arrival.drops - std::exchange(drops_, arrival.drops));
        if (!takes_from(from_, arrival.from)) {
            if (!std::exchange(saidOtherSender_, true))
                say("datagrams from " + text_of(arrival.from) + " ignored: not the sender --from names");
            continue;
        }
        if (senders_.second_appears(arrival.from)) say(second_sender_line(arrival.from));
        counts_.senders = senders_.count();
        ++counts_.datagrams;
        batch.push_back(std::make_shared<const FeedMessage>(make_feed_message(std::string(datagram_.data(), arrival.size))));
    }
    return batch;
}

void BridgeServer::accept() {
    Worker& worker = *workers_[nextWorker_];
    nextWorker_ = (nextWorker_ + 1) % workers_.size();
    listener_.async_accept(worker.io, [this, &worker](boost::system::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted) return;
        if (!ec) {
            boost::system::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            socket.set_option(asio::socket_base::send_buffer_size(kSendBuffer), ignored);
            asio::post(worker.io, [this, &worker, socket = std::move(socket)]() mutable {
                std::make_shared<HttpConnection>(std::move(socket), worker.hub, limits_, ownPort_)->start();
            });
        } else {
            // Out of descriptors, say: the subscribers already here are served on, and the next
            // accept waits a moment rather than spin.
            if ((ec == asio::error::no_descriptors || ec.value() == ENFILE) && !std::exchange(saidNoDescriptors_, true))
                say(no_descriptors_line(open_file_limit()));
            auto pause = std::make_shared<asio::steady_timer>(workers_.front()->io, std::chrono::milliseconds(100));
            return pause->async_wait([this, pause](boost::system::error_code) { accept(); });
        }
        accept();
    });
}

void BridgeServer::keep_alive(Worker& worker) {
    worker.keepAlive->expires_after(limits_.keepAliveComment);
    worker.keepAlive->async_wait([this, &worker](boost::system::error_code ec) {
        if (ec) return;
        worker.hub.keep_alive();
        keep_alive(worker);
    });
}

}  // namespace tallyvane::bridge
