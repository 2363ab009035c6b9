#pragma once

#include <boost/intrusive/list.hpp>

#include <chrono>
#include <optional>

namespace tallyvane::web {

// Deadlines of the connections of one worker thread. Instead of a timer armed and cancelled
// for every read and write, a connection just notes its deadline, and a sweep at an interval
// (a second in the program) ends the connections whose deadline has passed. The worker's loop
// asks when the next sweep is due: never while there is no connection, so an idle server does
// not wake.
class DeadlineSweep {
public:
    using Clock = std::chrono::steady_clock;

    // One connection's deadline; it leaves the sweep when it is destroyed.
    class Entry : public boost::intrusive::list_base_hook<boost::intrusive::link_mode<boost::intrusive::auto_unlink>> {
    public:
        void expires_after(Clock::duration duration) { deadline_ = Clock::now() + duration; }
        void expires_at(Clock::time_point deadline) { deadline_ = deadline; }

    private:
        friend class DeadlineSweep;
        Clock::time_point deadline_ = Clock::time_point::max();
    };

    explicit DeadlineSweep(Clock::duration interval) : interval_(interval) {}

    void watch(Entry& entry, Clock::time_point now = Clock::now());

    // How long until the next sweep is due; nothing while no connection is watched.
    std::optional<Clock::duration> wait_before_sweep(Clock::time_point now) const;

    // Once the sweep is due: hands each entry whose deadline has passed to `expire`, which may
    // destroy it (but no other entry).
    template <typename Expire>
    void sweep(Clock::time_point now, Expire expire) {
        if (entries_.empty() || now < next_) return;
        for (auto entry = entries_.begin(); entry != entries_.end();) {
            Entry& current = *entry++;
            if (current.deadline_ <= now) {
                current.deadline_ = Clock::time_point::max();
                expire(current);
            }
        }
        next_ = now + interval_;
    }

private:
    using Entries = boost::intrusive::list<Entry, boost::intrusive::constant_time_size<false>>;
    Entries entries_;
    Clock::duration interval_;
    Clock::time_point next_{};
};

}  // namespace tallyvane::web
