#pragma once

#include "watch/watch_session.hpp"

#include <deque>
#include <string>

namespace tallyvane::watch {

// {"seq":N,"t_ms":...,"interval_ms":...,"bytes":...,"state":{...} or null,"problems":[...]}
std::string json_line(const Observation& seen);
// {"summary":{"datagrams":...,"problems":...,"by_code":{...},"interval_ms":{...}}}
std::string json_summary(const Summary& summary);

// What the terminal shows: the latest complete state as a scoreboard, the latest datagram
// and the most recent problems, each line without its line end.
class Board {
public:
    static constexpr std::size_t kProblemLines = 10;

    void update(const Observation& seen);
    std::vector<std::string> lines() const;

private:
    std::optional<GameState> state_;
    std::string datagramLine_ = "waiting for the first datagram";
    std::deque<std::string> problems_;
    std::uint64_t problemCount_ = 0;
};

// The summary for a person: one line.
std::string summary_text(const Summary& summary);

}  // namespace tallyvane::watch
