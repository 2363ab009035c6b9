#pragma once

#include "judge/judgement.hpp"

#include <string>
#include <vector>

namespace tallyvane::judge {

// One line a datagram for the terminal: its number and each judged member's expected text,
// verdict and latencies, e.g.
//   12 mainClock "19:49" ok 3.1/15.9 ms, scoreHome "3" late 612.0/630.2 ms
//   13 penHome1 "2:00" wrong: "120" shown
//   14 period "1" wrong: "1" shown before any datagram asked for it
// and the priming's as `0 priming: mainClock "12:34" ok 3.0/16.1 ms, ...`. Texts quoted as
// JSON strings, so that whatever a page shows prints as one plain line.
std::string datagram_line(const DatagramVerdicts& verdicts);

// {"datagram":K,"priming":false,"text":"...","members":{"mainClock":{"verdict":"ok","expected":"20:00",
//  "shown":"20:00","dom_ms":3.1,"screen_ms":15.9},...}}; text as feed::json_text writes the
// datagram; shown, dom_ms, screen_ms null where there is none. Members in kMembers order.
std::string datagram_json(const DatagramVerdicts& verdicts);

// {"summary":{"datagrams":N,"offset_ms":X,"members":{"mainClock":{"judged":N,"ok":N,"late":N,
//  "wrong":N,"missing":N,"flicker":N,"transient":N,"dom_ms":{"median":X,"p95":X,"p99":X,"max":X},
//  "screen_ms":{...},"follows_feed":true,"kept":null,"flickers":[{"text":"NaN","datagram":K,
//  "after_ms":X,"for_ms":X},...],"passed":true},...},"unjudged":["penAway2",...],
//  "allow_flicker":false}}; latencies null when there are none, follows_feed null when no
//  priming was sent, kept the text a member that does not follow the feed showed instead.
std::string summary_json(const Summary& summary);

// The closing summary for a terminal, lines of at most 80 columns: a table of the counts per
// member (flicker and transient too), a table of DOM and screen latencies (median, p95, p99,
// max), the members that do not follow the feed with what they kept showing, each member's
// flicker with its first text, the members not judged.
std::vector<std::string> summary_lines(const Summary& summary);

// A JUnit XML report: one test suite "tallyvane-judge", one test case per member (the
// unjudged ones skipped), failing when the member does not follow the feed (with the text it
// kept showing), with the first verdicts that are not ok and their datagrams, and with its
// first flickering texts unless flicker is allowed. page: the URL judged, for the suite's
// properties.
std::string junit_report(const Summary& summary, const std::string& page);

// The JUnit XML report of a run that could not judge: the same test suite with one test case,
// "run", in error with why (the line the judge wrote on standard error).
std::string junit_error_report(const std::string& why, const std::string& page);

}  // namespace tallyvane::judge
