#include "feed/feed_loop.hpp"

#include "feed/destination_lookup.hpp"
#include "feed/feed_cycle.hpp"
#include "feed/feed_interruption.hpp"
#include "feed/feed_schedule.hpp"
#include "feed/match_tick.hpp"
#include "net/datagram_socket.hpp"
#include "net/udp_address.hpp"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <optional>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace tallyvane::feed {
namespace {

// The datagrams' cadence matters more than anything else the process does, and the thread
// sleeps nearly all the time: where the system allows it, it runs ahead of the HTTP workers,
// so a flood of requests does not delay its wake-ups. Without the privilege it runs as is.
void raise_feed_priority() {
    // Without the real-time class, the kernel may still round a wake-up up by its default slack
    // of 50 us; ask for none.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    sched_param realtime{};
    realtime.sched_priority = 1;
    if (::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &realtime) != 0)
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), -10);
}

// Sleeps until the time given on the monotonic clock (steady_clock is CLOCK_MONOTONIC here): an
// absolute sleep, so a late wake-up is never added to the next cycle.
void sleep_until(FeedSchedule::Clock::time_point due) {
    const auto since = due.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    const timespec at{static_cast<time_t>(seconds.count()),
                      static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count())};
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

// The cycle's lines, then any news of the interruption, once no lock is held.
void write_out(const std::vector<std::string>& lines, const std::optional<std::string>& news, ConsoleWriter& console,
               ConsoleWriter& errors) {
    for (const std::string& line : lines) console.line(line);
    if (news) errors.line(*news);
}

}  // namespace

void feed_loop(std::string destination, std::unique_ptr<FeedSocket> socket, SharedGameState state,
               ConsoleWriter& console, ConsoleWriter& errors) {
    // Its thread is started before the feed's priority is raised: a look-up is no hurry.
    DestinationLookup lookup(destination);
    raise_feed_priority();
    Simulation simulation = start_simulation(random_goal_draws());
    std::optional<Interruption> interruption;
    FeedSchedule schedule{FeedSchedule::Clock::now()};
    for (;;) {
        sleep_until(schedule.due());
        const auto woken = FeedSchedule::Clock::now();
        if (const std::uint64_t passed = slots_passed(schedule, woken)) {
            // Held up (stopped, or a machine too busy to wake us): the seconds that passed are
            // ticked as a real clock would have, their datagrams counted as not sent, and the
            // next one goes at its own time rather than in a burst.
            const std::string reason = held_up_reason(woken - schedule.due());
            PassedSeconds outcome;
            {
                const auto match = state.lock();
                outcome = pass_seconds(*match, simulation, interruption, passed, reason);
                match.feed_notice() = interruption_notice(interruption);
            }
            write_out(outcome.lines, outcome.news, console, errors);
            schedule.slot += passed;
            continue;
        }
        const auto target = lookup.target();
        if (const auto reason = net::lasting_failure(target)) {
            state.lock().feed_notice() = "Feed stopped: " + *reason;
            errors.line("Feed stopped: " + *reason);
            (void)socket.release();  // the socket, like the state, lives until the process ends
            return;
        }
        CycleOutcome outcome;
        std::optional<std::string> news;
        {
            const auto match = state.lock();
            outcome = feed_cycle(*match, simulation,
                                 [&](std::string_view text) { return net::send_to_target(socket->socket, target, text); });
            news = note_send_result(interruption, outcome.error);
            if (news) match.feed_notice() = interruption_notice(interruption);
        }
        lookup.ask_again();
        ++schedule.slot;
        write_out(outcome.lines, news, console, errors);
    }
}

}  // namespace tallyvane::feed
