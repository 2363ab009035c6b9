#pragma once

#include <chrono>
#include <optional>
#include <vector>

namespace tallyvane::judge {

// One reading of the page's clock: when the question left and its answer came, on the judge's
// monotonic and wall clocks, and the page's time in between (ms since 1970: its time origin plus
// its high-resolution time, which goes on across a reload of the page).
struct ClockSample {
    std::chrono::steady_clock::time_point sent, came;
    std::chrono::system_clock::time_point sentWall, cameWall;
    double pageMs = 0;
};

// The offset between the page's clock and the judge's, from the reading whose round trip took
// least; the page's time is taken as that of the middle of the trip.
class ClockOffset {
public:
    // Nothing without a reading.
    static std::optional<ClockOffset> of(const std::vector<ClockSample>& samples);

    // A time the page gave, on the judge's monotonic clock.
    std::chrono::steady_clock::time_point to_judge(double pageMs) const;
    // The page's wall clock minus the judge's, for the report.
    double offset_ms() const { return epochMs_; }
    // Half the shortest round trip: how closely the offset is known.
    double uncertainty_ms() const { return uncertaintyMs_; }

private:
    std::chrono::steady_clock::duration pageToJudge_{};
    double epochMs_ = 0;
    double uncertaintyMs_ = 0;
};

}  // namespace tallyvane::judge
