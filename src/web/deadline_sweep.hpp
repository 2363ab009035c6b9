#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/intrusive/list.hpp>

#include <chrono>

namespace tallyvane::web {

// Deadlines of the connections of one worker thread. Instead of a timer armed and cancelled
// for every read and write, a connection just notes its deadline, and a sweep at an interval
// (a second in the program) closes the sockets whose deadline has passed. It runs only while
// there are connections.
class DeadlineSweep {
public:
    using Clock = std::chrono::steady_clock;

    // One connection's deadline; it leaves the sweep when it is destroyed.
    class Entry : public boost::intrusive::list_base_hook<boost::intrusive::link_mode<boost::intrusive::auto_unlink>> {
    public:
        explicit Entry(boost::asio::ip::tcp::socket& socket) : socket_(socket) {}
        void expires_after(Clock::duration duration) { deadline_ = Clock::now() + duration; }

    private:
        friend class DeadlineSweep;
        boost::asio::ip::tcp::socket& socket_;
        Clock::time_point deadline_ = Clock::time_point::max();
    };

    DeadlineSweep(boost::asio::io_context& io, Clock::duration interval) : timer_(io), interval_(interval) {}

    // Call on the worker's thread only.
    void watch(Entry& entry);

private:
    void arm();
    void sweep();

    using Entries = boost::intrusive::list<Entry, boost::intrusive::constant_time_size<false>>;
    Entries entries_;
    boost::asio::steady_timer timer_;
    Clock::duration interval_;
    bool armed_ = false;
};

}  // namespace tallyvane::web
