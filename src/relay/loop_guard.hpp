#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tallyvane::relay {

// How many times the same bytes may come again within kLoopWindow before the relay takes it
// for a loop: a relay forwarding to itself sees one datagram hundreds of thousands of times a
// second, while a copy made on purpose upstream comes back once or twice.
inline constexpr int kLoopRepeats = 4;
inline constexpr std::chrono::milliseconds kLoopWindow{1};

// Tells a forwarding loop from ordinary traffic by what arrives and when, times handed in.
class LoopGuard {
public:
    // True once these bytes have come again more than kLoopRepeats times, each within
    // kLoopWindow of the first of them.
    bool looping(std::string_view bytes, std::chrono::steady_clock::time_point arrived);

private:
    std::string last_;
    std::chrono::steady_clock::time_point first_{};
    int repeats_ = 0;
};

}  // namespace tallyvane::relay
