#pragma once

#include "game_state.hpp"
#include "judge/judgement.hpp"
#include "play/playback.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tallyvane::judge {

// The first datagram of the playable (played with seed) that reads as the tool's state, if any.
std::optional<GameState> first_state(const play::Playable& playable, std::uint64_t seed);

// The state the judge primes a page with before the scenario: one in the ranges the tool keeps,
// in which every member's text, as members formats it (the default format for a member not
// given), differs from its text in `first` (the tool's start-up state when there is none) and
// from the text the page shows already (shown, by member): a blank penalty gets a running one
// and a running one 0 (another running one where the page shows it blank), the flag flips, the
// clock, the scores and the period change. A page that shows it took it from this run's feed.
// Where no value differs from both (the flag, when the page shows the other text already), it
// differs from the page's text.
// Only a format that gives one text for every value the member can have (bool:X/X; a boolean
// for the clock or the home score, never 0) leaves a member's text the same.
using ShownTexts = std::map<std::string, std::string, std::less<>>;
GameState priming_state(const std::optional<GameState>& first, const std::vector<JudgedMember>& members,
                        const ShownTexts& shown = {});

// The priming datagram as the feed writes a state.
std::string priming_datagram(const std::optional<GameState>& first, const std::vector<JudgedMember>& members,
                             const ShownTexts& shown = {});

}  // namespace tallyvane::judge
