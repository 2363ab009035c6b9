#include "bridge/backlog.hpp"

namespace tallyvane::bridge {

std::size_t SentDatagrams::waiting(std::uint64_t written, std::uint64_t unsent) {
    // Every byte up to here has left the send queue.
    const std::uint64_t taken = unsent >= written ? 0 : written - unsent;
    while (!ends_.empty() && ends_.front() <= taken) ends_.pop_front();
    return ends_.size();
}

}  // namespace tallyvane::bridge
