#include "feed/destination_lookup.hpp"

#include <boost/asio/io_context.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tallyvane::feed {

struct DestinationLookup::Worker {
    Worker(std::string destination, std::string notYet) : destination(std::move(destination)), notYet(std::move(notYet)) {}

    const std::string destination;
    const std::string notYet;
    std::mutex mutex;
    std::condition_variable asked;
    bool wanted = false;   // a look-up is asked for and not yet started
    bool underWay = false;  // asked for, and its answer not yet taken
    bool closed = false;
    std::optional<Target> answer;  // the latest, not yet taken
    std::optional<net::LookupFailure> lastFailure;  // of the latest answer taken

    // The thread's body: one look-up per request, each with the same resolver.
    static void run(const std::shared_ptr<Worker>& self) {
        boost::asio::io_context io;
        boost::asio::ip::udp::resolver resolver(io);
        std::unique_lock lock(self->mutex);
        for (;;) {
            self->asked.wait(lock, [&] { return self->wanted || self->closed; });
            if (self->closed) return;
            self->wanted = false;
            lock.unlock();
            Target found = net::look_up_ipv4(self->destination, resolver);
            lock.lock();
            self->answer = std::move(found);
        }
    }
};

namespace {

std::string host_of(const std::string& destination) { return destination.substr(0, destination.rfind(':')); }

}  // namespace

DestinationLookup::DestinationLookup(std::string destination) {
    if (auto answer = net::answer_without_look_up(destination)) {
        fixed_ = std::move(*answer);
        return;
    }
    const std::string host = host_of(destination);
    worker_ = std::make_shared<Worker>(std::move(destination), "the look-up of " + host + " has not answered yet");
    std::thread(Worker::run, worker_).detach();
    ask_again();
}

DestinationLookup::~DestinationLookup() {
    if (!worker_) return;
    {
        const std::lock_guard lock(worker_->mutex);
        worker_->closed = true;
    }
    worker_->asked.notify_one();
}

DestinationLookup::Target DestinationLookup::target() {
    if (fixed_) return *fixed_;
    const std::lock_guard lock(worker_->mutex);
    if (!worker_->answer) {
        // A resolver that keeps failing slowly keeps its reason rather than alternating with this one.
        if (worker_->lastFailure) return *worker_->lastFailure;
        return net::LookupFailure{worker_->notYet};
    }
    Target taken = std::move(*worker_->answer);
    worker_->answer.reset();
    worker_->underWay = false;
    if (const auto* failure = std::get_if<net::LookupFailure>(&taken)) {
        worker_->lastFailure = *failure;
    } else {
        worker_->lastFailure.reset();
    }
    return taken;
}

void DestinationLookup::ask_again() {
    if (fixed_) return;
    {
        const std::lock_guard lock(worker_->mutex);
        if (worker_->underWay) return;
        worker_->underWay = worker_->wanted = true;
    }
    worker_->asked.notify_one();
}

}  // namespace tallyvane::feed
