#include "web/deadline_sweep.hpp"

namespace tallyvane::web {

void DeadlineSweep::watch(Entry& entry) {
    entries_.push_back(entry);
    if (!armed_) arm();
}

void DeadlineSweep::arm() {
    timer_.expires_after(interval_);
    timer_.async_wait([this](boost::system::error_code ec) {
        armed_ = false;
        if (!ec) sweep();
    });
    armed_ = true;
}

void DeadlineSweep::sweep() {
    const auto now = Clock::now();
    for (Entry& entry : entries_) {
        if (entry.deadline_ <= now) {
            boost::system::error_code ignored;
            // Its pending operation ends with an error, and the connection lets go of itself.
            entry.socket_.close(ignored);
            entry.deadline_ = Clock::time_point::max();
        }
    }
    if (!entries_.empty()) arm();
}

}  // namespace tallyvane::web
