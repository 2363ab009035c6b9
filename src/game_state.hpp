#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace tallyvane {

inline constexpr std::int32_t kPeriodLength = 1200;   // seconds on the main clock per period
inline constexpr std::int32_t kPenaltyLength = 120;   // seconds a started penalty runs

// The one match record. Plain fields; the code that writes a field keeps it in range.
struct GameState {
    std::int32_t mainClock = kPeriodLength;
    std::int32_t scoreHome = 2;
    std::int32_t scoreAway = 0;
    std::int32_t period = 1;
    std::int32_t penHome1 = 0;
    std::int32_t penHome2 = 0;
    std::int32_t penAway1 = 0;
    std::int32_t penAway2 = 0;
    bool mainClockIsRunning = false;

    friend bool operator==(const GameState&, const GameState&) = default;
};

// Counters stop at the ends of their 32-bit range instead of overflowing.
void increment_counter(std::int32_t& counter);
void decrement_counter(std::int32_t& counter);

enum class Team { home, away };

// Starts the team's penalty timer number 1 or 2 at kPenaltyLength, as the control page does.
// False, and nothing changed, for any other number.
bool start_penalty(GameState& state, Team team, std::uint8_t number);

// The match record behind its one mutex, shared by reference count. Copying makes another
// reference to the same record; the fields are reachable only through lock(). Beside the
// record, under the same lock, what the control page says about the feed: empty while
// datagrams go out, else "Feed interrupted: ..." or "Feed stopped: ..." with the reason.
class SharedGameState {
    struct Shared {
        std::mutex mutex;
        GameState state;
        std::string feedNotice;
    };

public:
    class Locked {
    public:
        GameState& operator*() const { return shared_.state; }
        GameState* operator->() const { return &shared_.state; }
        std::string& feed_notice() const { return shared_.feedNotice; }

    private:
        friend class SharedGameState;
        explicit Locked(Shared& shared) : guard_(shared.mutex), shared_(shared) {}
        std::unique_lock<std::mutex> guard_;
        Shared& shared_;
    };

    static SharedGameState create();

    Locked lock() const { return Locked(*shared_); }

private:
    explicit SharedGameState(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
};

}  // namespace tallyvane
