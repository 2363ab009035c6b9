#include "judge/judgement.hpp"

#include "watch/datagram_reader.hpp"

#include <algorithm>
#include <numeric>

namespace tallyvane::judge {
namespace {

double milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// The change in effect at `at`: the last one at or before it, else the first, which stands for
// the text before the run.
template <class Change>
std::size_t in_effect(const std::vector<Change>& changes, Clock::time_point at) {
    const auto after = std::upper_bound(changes.begin(), changes.end(), at,
                                        [](Clock::time_point t, const Change& change) { return t < change.at; });
    return after == changes.begin() ? 0 : static_cast<std::size_t>(after - changes.begin()) - 1;
}

template <class Change>
std::optional<std::string> text_at(const std::vector<Change>& changes, Clock::time_point at) {
    if (changes.empty()) return std::nullopt;
    return changes[in_effect(changes, at)].text;
}

void count(MemberSummary& summary, std::size_t datagram, const MemberVerdict& verdict) {
    ++summary.judged;
    switch (verdict.verdict) {
    case Verdict::ok: ++summary.ok; break;
    case Verdict::late: ++summary.late; break;
    case Verdict::wrong: ++summary.wrong; break;
    case Verdict::missing: ++summary.missing; break;
    }
    if (verdict.domMs) summary.domMs.push_back(*verdict.domMs);
    if (verdict.screenMs) summary.screenMs.push_back(*verdict.screenMs);
    if (verdict.verdict != Verdict::ok && summary.faults.size() < MemberSummary::kFaultsKept)
        summary.faults.emplace_back(datagram, verdict);
}

}  // namespace

std::string_view verdict_name(Verdict verdict) {
    switch (verdict) {
    case Verdict::ok: return "ok";
    case Verdict::late: return "late";
    case Verdict::wrong: return "wrong";
    case Verdict::missing: return "missing";
    }
    return "?";
}

std::optional<Latencies> latencies(std::vector<double> values) {
    if (values.empty()) return std::nullopt;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // Nearest rank: the smallest value with at least percent of them at or below it.
    const auto rank = [&](std::size_t percent) { return values[(percent * n + 99) / 100 - 1]; };
    const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return Latencies{median, rank(95), rank(99), values.back()};
}

Judgement::Judgement(std::vector<JudgedMember> members, Clock::duration deadline) : deadline_(deadline) {
    for (JudgedMember& member : members) {
        Tracked tracked;
        tracked.summary.member = member.name;
        tracked.member = std::move(member);
        tracked_.push_back(std::move(tracked));
    }
    order_.resize(tracked_.size());
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    const auto position = [](const std::string& name) { return std::find(kMembers.begin(), kMembers.end(), name); };
    std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
        return position(tracked_[a].member.name) < position(tracked_[b].member.name);
    });
}

void Judgement::observed(std::size_t member, Clock::time_point at, std::optional<std::string> text) {
    if (text) text = trimmed(*text);
    std::vector<Shown>& shown = tracked_.at(member).shown;
    if (!shown.empty() && shown.back().text == text) return;  // the same text again is no change
    shown.push_back({at, std::move(text)});
}

void Judgement::presented(Clock::time_point at) { frames_.push_back(at); }

void Judgement::primed(Clock::time_point at, std::string_view datagram) {
    if (!departures_.empty()) {
        if (departures_.size() == 1 && departures_.front().priming) departures_.front().sent.push_back(at);
        return;  // the scenario has started: too late to prime
    }
    departed(at, datagram);
    Departure& priming = departures_.front();
    priming.priming = true;
    priming.sent.push_back(at);
}

bool Judgement::priming_shown() const {
    if (departures_.empty() || !departures_.front().priming || departures_.front().expected.empty()) return false;
    const Departure& priming = departures_.front();
    for (std::size_t m = 0; m < tracked_.size(); ++m) {
        const std::vector<Shown>& shown = tracked_[m].shown;
        if (std::none_of(shown.begin(), shown.end(), [&](const Shown& change) {
                return change.at >= priming.at && change.text == priming.expected[m];
            }))
            return false;
    }
    return true;
}

void Judgement::departed(Clock::time_point at, std::string_view datagram) {
    Departure departure{at, std::string(datagram), false, {}, {}, {}};
    if (const auto state = watch::read_datagram(datagram).state) {
        const std::size_t index = departures_.size();
        for (std::size_t m = 0; m < tracked_.size(); ++m) {
            Tracked& tracked = tracked_[m];
            std::string text = formatted(tracked.member.format, member_value(*state, tracked.member.name));
            // A datagram that is not a state leaves the previous state's texts in force.
            departure.judged.push_back(!lastState_ || departures_[*lastState_].expected[m] != text);
            tracked.askedBy[text].push_back(index);
            departure.expected.push_back(std::move(text));
        }
        lastState_ = index;
    }
    departures_.push_back(std::move(departure));
}

std::vector<DatagramVerdicts> Judgement::settle(Clock::time_point through) { return settle_up_to(through, false); }

std::vector<DatagramVerdicts> Judgement::finish(Clock::time_point end) { return settle_up_to(end, true); }

Summary Judgement::summary() const {
    Summary summary;
    summary.datagrams = departures_.size() - (!departures_.empty() && departures_.front().priming ? 1 : 0);
    for (const std::size_t m : order_) summary.members.push_back(tracked_[m].summary);
    return summary;
}

std::vector<DatagramVerdicts> Judgement::settle_up_to(Clock::time_point horizon, bool runEnded) {
    for (Tracked& tracked : tracked_) count_flicker(tracked, horizon, runEnded);
    std::vector<DatagramVerdicts> settled;
    for (; nextToSettle_ < departures_.size(); ++nextToSettle_) {
        Departure& departure = departures_[nextToSettle_];
        if (!runEnded && departure.at > horizon) break;
        bool all = true;
        for (std::size_t m = 0; m < tracked_.size(); ++m) {
            Tracked& tracked = tracked_[m];
            if (departure.judged.empty() || !departure.judged[m] || tracked.verdict) continue;
            tracked.verdict = judge(m, nextToSettle_, horizon, runEnded);
            all = all && tracked.verdict.has_value();
        }
        // The verdicts go out in the datagrams' order: a later one that is settled waits.
        if (!all) break;
        DatagramVerdicts verdicts{number(nextToSettle_), std::move(departure.bytes), {}, departure.priming};
        for (const std::size_t m : order_) {
            Tracked& tracked = tracked_[m];
            if (!tracked.verdict) continue;
            // The priming says whether the member follows the feed; it is no verdict on the match.
            if (departure.priming) tracked.summary.priming = *tracked.verdict;
            else count(tracked.summary, verdicts.datagram, *tracked.verdict);
            verdicts.members.push_back(std::move(*tracked.verdict));
            tracked.verdict.reset();
            tracked.scanFrom.reset();
        }
        settled.push_back(std::move(verdicts));
    }
    return settled;
}

std::optional<MemberVerdict> Judgement::judge(std::size_t member, std::size_t datagram, Clock::time_point horizon,
                                              bool runEnded) {
    if (departures_[datagram].priming) return judge_priming(member, horizon, runEnded);
    Tracked& tracked = tracked_[member];
    const Departure& departure = departures_[datagram];
    const Clock::time_point left = departure.at;
    const Clock::time_point due = left + deadline_;
    // What a wrong or missing verdict looks at: the deadline, or the run's end if that came first.
    const Clock::time_point cut = runEnded ? std::min(due, horizon) : due;
    const std::vector<Shown>& shown = tracked.shown;
    MemberVerdict verdict{tracked.member.name, Verdict::ok, departure.expected[member], {}, {}, {}};

    // The changes already looked at decided nothing, and nothing handed in later changes that.
    std::size_t i = tracked.scanFrom.value_or(in_effect(shown, left));
    for (; i < shown.size() && shown[i].at <= horizon; ++i) {
        tracked.scanFrom = i;
        if (shown[i].at > due && !text_at(shown, due)) break;  // gone at the deadline
        if (!shown[i].text) continue;
        if (*shown[i].text == verdict.expected) {
            if (shown[i].at > left) return shown_after(std::move(verdict), shown[i].at, left, horizon, runEnded);
            // There already, from this run's feed (an earlier datagram asked for it when it
            // came): right, in no time that can be measured. Otherwise it is the page's own
            // text, one kept from an earlier run, or one ahead of any datagram: no evidence.
            if (!asked_before(tracked, datagram, verdict.expected, shown[i].at)) continue;
            verdict.shown = verdict.expected;
            return verdict;
        }
        if (asked_later(tracked, datagram, *shown[i].text, shown[i].at)) {
            if (horizon < cut) return std::nullopt;
            verdict.verdict = Verdict::wrong;
            verdict.shown = text_at(shown, cut);
            return verdict;
        }
    }
    tracked.scanFrom = i;
    if (horizon < cut) return std::nullopt;
    verdict.shown = text_at(shown, cut);
    if (!verdict.shown) verdict.verdict = Verdict::missing;
    else if (runEnded || horizon >= due + kLongestLate) verdict.verdict = Verdict::wrong;
    else return std::nullopt;  // it may still show the text, late
    return verdict;
}

std::optional<MemberVerdict> Judgement::judge_priming(std::size_t member, Clock::time_point horizon,
                                                      bool runEnded) {
    Tracked& tracked = tracked_[member];
    const Departure& priming = departures_.front();
    MemberVerdict verdict{tracked.member.name, Verdict::ok, priming.expected[member], {}, {}, {}};
    // Its deadline: the scenario's first departure, or the run's end if that came first.
    std::optional<Clock::time_point> cut;
    if (departures_.size() > 1) cut = departures_[1].at;
    else if (runEnded) cut = horizon;
    const std::vector<Shown>& shown = tracked.shown;
    const auto first = std::lower_bound(shown.begin(), shown.end(), priming.at,
                                        [](const Shown& change, Clock::time_point t) { return change.at < t; });
    for (auto change = first; change != shown.end() && change->at <= horizon && (!cut || change->at <= *cut);
         ++change) {
        if (change->text != verdict.expected) continue;
        // Timed from the send it answered: the latest at or before it.
        const auto send = std::upper_bound(priming.sent.begin(), priming.sent.end(), change->at);
        auto found = shown_after(std::move(verdict), change->at, *(send - 1), horizon, runEnded);
        if (found) found->verdict = Verdict::ok;  // there is no deadline but the scenario's start
        return found;
    }
    if (!cut || horizon < *cut) return std::nullopt;
    verdict.shown = text_at(shown, *cut);
    verdict.verdict = verdict.shown ? Verdict::wrong : Verdict::missing;
    return verdict;
}

std::optional<MemberVerdict> Judgement::shown_after(MemberVerdict verdict, Clock::time_point changed,
                                                    Clock::time_point left, Clock::time_point horizon,
                                                    bool runEnded) const {
    verdict.verdict = changed - left <= deadline_ ? Verdict::ok : Verdict::late;
    verdict.shown = verdict.expected;
    verdict.domMs = milliseconds(changed - left);
    const Clock::time_point waitEnd = changed + kFrameWait;
    const auto frame = std::lower_bound(frames_.begin(), frames_.end(), changed);
    if (frame != frames_.end() && *frame <= std::min(waitEnd, horizon)) verdict.screenMs = milliseconds(*frame - left);
    else if (horizon < waitEnd && !runEnded) return std::nullopt;  // a frame may still come
    return verdict;
}

std::size_t Judgement::number(std::size_t departure) const {
    return departures_.front().priming ? departure : departure + 1;
}

bool Judgement::asked_before(const Tracked& tracked, std::size_t datagram, const std::string& text,
                             Clock::time_point at) const {
    const auto asked = tracked.askedBy.find(text);
    // The first that asked for it left the soonest.
    return asked != tracked.askedBy.end() && asked->second.front() < datagram &&
           departures_[asked->second.front()].at <= at;
}

bool Judgement::asked_later(const Tracked& tracked, std::size_t datagram, const std::string& text,
                            Clock::time_point at) const {
    const auto asked = tracked.askedBy.find(text);
    if (asked == tracked.askedBy.end()) return false;
    // The first later datagram that asked for it left the soonest.
    const auto later = std::upper_bound(asked->second.begin(), asked->second.end(), datagram);
    return later != asked->second.end() && departures_[*later].at <= at;
}

void Judgement::count_flicker(Tracked& tracked, Clock::time_point horizon, bool runEnded) {
    const std::vector<Shown>& shown = tracked.shown;
    for (; tracked.flickerFrom < shown.size() && shown[tracked.flickerFrom].at <= horizon; ++tracked.flickerFrom) {
        const Shown& change = shown[tracked.flickerFrom];
        // Before the first datagram the page shows what it was made with; a gone element shows nothing.
        if (!change.text || departures_.empty() || change.at < departures_.front().at) continue;
        if (const auto asked = tracked.askedBy.find(*change.text); asked != tracked.askedBy.end()) {
            const std::vector<std::size_t>& by = asked->second;
            const auto gone = std::partition_point(
                by.begin(), by.end(), [&](std::size_t j) { return departures_[j].at <= change.at; });
            // The latest that had left by then, if it is not older than the one shown before.
            if (gone != by.begin() && *(gone - 1) + 1 >= tracked.lastAsked) {
                tracked.lastAsked = *(gone - 1) + 1;
                continue;
            }
        }
        tracked.unasked.push_back(tracked.flickerFrom);
    }
    // Each text nobody asked for is told visible or transient once its end is known.
    std::size_t told = 0;
    for (; told < tracked.unasked.size(); ++told) {
        const std::size_t i = tracked.unasked[told];
        const Clock::time_point from = shown[i].at;
        std::optional<Clock::time_point> until;
        if (i + 1 < shown.size() && shown[i + 1].at <= horizon) until = shown[i + 1].at;
        if (!until && !runEnded) break;
        const auto frame = std::lower_bound(frames_.begin(), frames_.end(), from + kFrameLag);
        if (frame == frames_.end() || *frame > until.value_or(horizon)) {
            ++tracked.summary.transient;
            continue;
        }
        ++tracked.summary.flicker;
        if (tracked.summary.flickers.size() >= MemberSummary::kFaultsKept) continue;
        // The latest datagram that had left by then.
        const auto after = std::partition_point(departures_.begin(), departures_.end(),
                                                [&](const Departure& d) { return d.at <= from; });
        const std::size_t latest = static_cast<std::size_t>(after - departures_.begin()) - 1;
        tracked.summary.flickers.push_back({*shown[i].text, number(latest), milliseconds(from - departures_[latest].at),
                                            until ? std::optional(milliseconds(*until - from)) : std::nullopt});
    }
    tracked.unasked.erase(tracked.unasked.begin(), tracked.unasked.begin() + static_cast<std::ptrdiff_t>(told));
}

bool member_passed(const MemberSummary& member, bool allowFlicker) {
    return (!member.priming || member.priming->verdict == Verdict::ok) && member.ok == member.judged &&
           (allowFlicker || member.flicker == 0);
}

}  // namespace tallyvane::judge
