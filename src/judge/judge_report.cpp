/*
 * Turns the judge's verdicts into text for three readers: the terminal, a JSON stream and a CI
 * job's JUnit XML. Each datagram gets either a line or a JSON object. The run's closing summary
 * becomes JSON, 80-column tables, or a test suite. The anonymous helpers hold the shared wording
 * and rounding: ms_json and one_decimal round latencies and never give negative zero, and
 * verdict_text and flicker_text give the phrases that both datagram lines and JUnit failure
 * details reuse. JSON is built with nlohmann's ordered_json so keys keep the order they were set
 * in, while XML is written by hand with every page-derived string passed through xml_escaped.
 */
#include "judge/judge_report.hpp"

#include "feed/datagram_json.hpp"
#include "watch/datagram_reader.hpp"
#include "watch/watch_report.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tallyvane::judge {
namespace {

using ordered = nlohmann::ordered_json;

// Compact output with non-ASCII kept as it is; invalid UTF-8 in a text the page showed is replaced
// with U+FFFD instead of making dump throw.
std::string dump_compact(const ordered& value) {
    return value.dump(-1, ' ', false, ordered::error_handler_t::replace);
}

// Milliseconds to the microsecond, so that a line does not carry the clock's noise.
ordered ms_json(std::optional<double> ms) {
    if (!ms) return nullptr;
    // E.g. 3.14159 ms gives 3141.59, rounds to 3142 and returns 3.142; -0.0004 rounds to -0.0,
    // which adding 0.0 turns into 0.0.
    return std::round(*ms * 1000) / 1000 + 0.0;  // never -0.0
}

ordered latencies_json(const std::vector<double>& values) {
    // With no latencies the field becomes one JSON null, not an object of four nulls.
    const auto found = latencies(values);
    if (!found) return nullptr;
    return ordered{{"median", ms_json(found->median)},
                   {"p95", ms_json(found->p95)},
                   {"p99", ms_json(found->p99)},
                   {"max", ms_json(found->max)}};
}

std::string one_decimal(double value) {
    char text[32];
    // Never "-0.0": a clock offset a few microseconds below zero is none.
    std::snprintf(text, sizeof text, "%.1f", std::round(value * 10) / 10 + 0.0);
    return text;
}

// `mainClock "19:49" ok 3.1/15.9 ms`, `penHome1 "2:00" wrong: "120" shown`, as datagram lines
// and reports show one verdict.
std::string verdict_text(const MemberVerdict& verdict) {
    // Name, then the expected text quoted as a JSON string, then the verdict's name; the switch
    // appends what that verdict needs.
    std::string text = verdict.member + " " + feed::json_quoted(verdict.expected) + " ";
    text += verdict_name(verdict.verdict);
    // ok and late carry DOM/screen latencies with "-" for an unknown one; wrong says what was
    // shown instead; missing needs nothing more.
    switch (verdict.verdict) {
    case Verdict::ok:
    case Verdict::late:
        text += " " + (verdict.domMs ? one_decimal(*verdict.domMs) : "-") + "/" +
                (verdict.screenMs ? one_decimal(*verdict.screenMs) : "-") + " ms";
        break;
    case Verdict::wrong:
        if (!verdict.shown) text += ": the element gone";
        // The right text, but no sign the page took it from this run's feed.
        else if (*verdict.shown == verdict.expected)
            text += ": " + feed::json_quoted(*verdict.shown) + " shown before any datagram asked for it";
        else text += ": " + feed::json_quoted(*verdict.shown) + " shown";
        break;
    case Verdict::missing: break;
    }
    return text;
}

// `"NaN" 2.1 ms after datagram 5, for 50.0 ms`
std::string flicker_text(const Flicker& flicker) {
    // A flicker with no forMs never gave way to another text, so it is reported as lasting to the
    // end.
    return feed::json_quoted(flicker.text) + " " + one_decimal(flicker.afterMs) + " ms after datagram " +
           std::to_string(flicker.datagram) + (flicker.forMs ? ", for " + one_decimal(*flicker.forMs) + " ms" : ", to the end");
}

// A member judged without any priming counts as following the feed; with one, only an ok priming
// verdict does.
bool follows(const MemberSummary& member) { return !member.priming || member.priming->verdict == Verdict::ok; }

// What a member that does not follow the feed kept showing.
std::string kept_text(const MemberSummary& member) {
    // Requires member.priming to be set; both callers reach it only after follows() returned
    // false, which implies a priming.
    return member.priming->shown ? "kept showing " + feed::json_quoted(*member.priming->shown) : "the element gone";
}

// Escapes the five XML entities, so the result fits both attribute values and element content;
// bytes of 0x80 and above pass unchanged, keeping UTF-8 intact.
std::string xml_escaped(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&apos;"; break;
        default:
            // XML has no way to write the other control characters.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') escaped += '?';
            else escaped += c;
        }
    }
    return escaped;
}

std::string padded(std::string_view text, int width, bool left) {
    char line[128];
    // The precision is the view's length, so the text need not end with a zero byte; width is a
    // minimum, e.g. ("ok", 8, right) gives six spaces then "ok", and output stops at 127
    // characters.
    std::snprintf(line, sizeof line, left ? "%-*.*s" : "%*.*s", width, static_cast<int>(text.size()), text.data());
    return line;
}

constexpr int kNameWidth = 18;  // mainClockIsRunning
constexpr int kCellWidth = 8;

std::string table_row(std::string_view name, const std::vector<std::string>& cells, int width = kCellWidth) {
    std::string row = padded(name, kNameWidth, true);
    for (const std::string& cell : cells)
        row.append(" ").append(padded(cell, std::max(width, static_cast<int>(cell.size())), false));
    return row;
}

void latency_table(std::vector<std::string>& lines, std::string_view title, const Summary& summary,
                   std::vector<double> MemberSummary::*values) {
    lines.push_back(table_row(title, {"median", "p95", "p99", "max"}));
    for (const MemberSummary& member : summary.members) {
        const auto found = latencies(member.*values);
        // A member with no latencies gets four "-" cells so the columns still line up.
        lines.push_back(table_row(member.member, found ? std::vector{one_decimal(found->median), one_decimal(found->p95),
                                                                     one_decimal(found->p99), one_decimal(found->max)}
                                                       : std::vector<std::string>(4, "-")));
    }
}

}  // namespace

std::string datagram_line(const DatagramVerdicts& verdicts) {
    std::string line = std::to_string(verdicts.datagram) + (verdicts.priming ? " priming: " : " ");
    // No member verdicts: a datagram that reads as a state changed nothing the page shows;
    // anything else is printed quoted as not a state.
    if (verdicts.members.empty())
        return line + (watch::read_datagram(verdicts.bytes).state ? "nothing changed"
                                                                   : "not a state: " + feed::json_quoted(verdicts.bytes));
    // Verdicts joined by ", " in the order verdicts.members holds them.
    for (std::size_t i = 0; i < verdicts.members.size(); ++i) line += (i ? ", " : "") + verdict_text(verdicts.members[i]);
    return line;
}

std::string datagram_json(const DatagramVerdicts& verdicts) {
    ordered members = ordered::object();
    // Walking kMembers rather than the verdicts fixes the key order; a member with no verdict in
    // this datagram is left out.
    for (const std::string_view name : kMembers) {
        const auto verdict = std::find_if(verdicts.members.begin(), verdicts.members.end(),
                                          [&](const MemberVerdict& v) { return v.member == name; });
        if (verdict == verdicts.members.end()) continue;
        ordered& member = members[std::string(name)];
        member["verdict"] = verdict_name(verdict->verdict);
        member["expected"] = verdict->expected;
        // JSON null when nothing was shown, e.g. the element was gone.
        member["shown"] = verdict->shown ? ordered(*verdict->shown) : ordered(nullptr);
        member["dom_ms"] = ms_json(verdict->domMs);
        member["screen_ms"] = ms_json(verdict->screenMs);
    }
    // The text written by hand: it may hold escapes that the JSON library does not take.
    return R"({"datagram":)" + std::to_string(verdicts.datagram) + R"(,"priming":)" +
           (verdicts.priming ? "true" : "false") + R"(,"text":)" + feed::json_text(verdicts.bytes) +
           R"(,"members":)" + dump_compact(members) + "}";
}

std::string summary_json(const Summary& summary) {
    ordered members = ordered::object();
    for (const MemberSummary& member : summary.members) {
        ordered& counts = members[member.member];
        counts["judged"] = member.judged;
        counts["ok"] = member.ok;
        counts["late"] = member.late;
        counts["wrong"] = member.wrong;
        counts["missing"] = member.missing;
        counts["flicker"] = member.flicker;
        counts["transient"] = member.transient;
        counts["dom_ms"] = latencies_json(member.domMs);
        counts["screen_ms"] = latencies_json(member.screenMs);
        // follows_feed is null without a priming; kept is set only for a member that does not
        // follow yet still shows some text.
        counts["follows_feed"] = member.priming ? ordered(follows(member)) : ordered(nullptr);
        counts["kept"] = member.priming && !follows(member) && member.priming->shown ? ordered(*member.priming->shown)
                                                                                      : ordered(nullptr);
        ordered flickers = ordered::array();
        for (const Flicker& flicker : member.flickers)
            flickers.push_back(ordered{{"text", flicker.text},
                                       {"datagram", flicker.datagram},
                                       {"after_ms", ms_json(flicker.afterMs)},
                                       {"for_ms", ms_json(flicker.forMs)}});
        counts["flickers"] = std::move(flickers);
        // Whether the member passed depends on the run's flicker allowance, the same rule
        // junit_report uses for failures.
        counts["passed"] = member_passed(member, summary.allowFlicker);
    }
    ordered body;
    body["datagrams"] = summary.datagrams;
    body["offset_ms"] = ms_json(summary.offsetMs);
    body["offset_uncertainty_ms"] = ms_json(summary.offsetUncertaintyMs);
    body["members"] = std::move(members);
    body["unjudged"] = summary.unjudged;
    body["allow_flicker"] = summary.allowFlicker;
    return dump_compact(ordered{{"summary", std::move(body)}});
}

std::vector<std::string> summary_lines(const Summary& summary) {
    std::vector<std::string> lines;
    // Singular "datagram" only for exactly one.
    lines.push_back(std::to_string(summary.datagrams) + (summary.datagrams == 1 ? " datagram" : " datagrams") +
                    " sent, the page's clock offset " + one_decimal(summary.offsetMs) + " ms (+/- " +
                    one_decimal(summary.offsetUncertaintyMs) + " ms)");
    constexpr int kCountWidth = 7;  // eight columns in 80
    lines.push_back(table_row("member", {"judged", "ok", "late", "wrong", "missing", "flicker", "transient"}, kCountWidth));
    for (const MemberSummary& m : summary.members) {
        lines.push_back(table_row(m.member,
                                  {std::to_string(m.judged), std::to_string(m.ok), std::to_string(m.late),
                                   std::to_string(m.wrong), std::to_string(m.missing), std::to_string(m.flicker),
                                   padded(std::to_string(m.transient), 9, false)},
                                  kCountWidth));
    }
    latency_table(lines, "DOM ms", summary, &MemberSummary::domMs);
    latency_table(lines, "screen ms", summary, &MemberSummary::screenMs);
    std::string notFollowing;
    for (const MemberSummary& m : summary.members)
        if (!follows(m)) notFollowing += (notFollowing.empty() ? " " : ", ") + m.member + " (" + kept_text(m) + ")";
    if (!notFollowing.empty())
        for (std::string& line : watch::wrap_to_width("does not follow the feed:" + notFollowing, 80))
            lines.push_back(std::move(line));
    for (const MemberSummary& m : summary.members) {
        if (m.flicker == 0) continue;
        // Only the first recorded flicker is described; the count covers the rest.
        std::string line = m.member + " flickered " + std::to_string(m.flicker) + (m.flicker == 1 ? " time" : " times") +
                           (summary.allowFlicker ? " (allowed)" : "") + ", first " + flicker_text(m.flickers.front());
        for (std::string& wrapped : watch::wrap_to_width(line, 80)) lines.push_back(std::move(wrapped));
    }
    if (!summary.unjudged.empty()) {
        std::string unjudged = "not judged, no element on the page:";
        for (const std::string& name : summary.unjudged) unjudged += " " + name;
        for (std::string& line : watch::wrap_to_width(unjudged, 80)) lines.push_back(std::move(line));
    }
    return lines;
}

std::string junit_report(const Summary& summary, const std::string& page) {
    std::size_t failures = 0;
    for (const MemberSummary& member : summary.members) failures += member_passed(member, summary.allowFlicker) ? 0 : 1;
    // Unjudged members count as tests too, reported below as skipped.
    const std::size_t tests = summary.members.size() + summary.unjudged.size();
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<testsuites>\n";
    xml += "  <testsuite name=\"tallyvane-judge\" tests=\"" + std::to_string(tests) + "\" failures=\"" +
           std::to_string(failures) + "\" errors=\"0\" skipped=\"" + std::to_string(summary.unjudged.size()) + "\">\n";
    xml += "    <properties>\n";
    xml += "      <property name=\"page\" value=\"" + xml_escaped(page) + "\"/>\n";
    xml += "      <property name=\"datagrams\" value=\"" + std::to_string(summary.datagrams) + "\"/>\n";
    xml += "      <property name=\"offset_ms\" value=\"" + one_decimal(summary.offsetMs) + "\"/>\n";
    xml += "      <property name=\"allow_flicker\" value=\"" + std::string(summary.allowFlicker ? "true" : "false") +
           "\"/>\n";
    xml += "    </properties>\n";
    // Test cases follow kMembers order; a member neither judged nor unjudged gets no test case at
    // all.
    for (const std::string_view name : kMembers) {
        const std::string opening = "    <testcase classname=\"tallyvane-judge\" name=\"" + std::string(name) + "\">\n";
        if (std::find(summary.unjudged.begin(), summary.unjudged.end(), name) != summary.unjudged.end()) {
            xml += opening + "      <skipped message=\"no element on the page\"/>\n    </testcase>\n";
            continue;
        }
        const auto m = std::find_if(summary.members.begin(), summary.members.end(),
                                    [&](const MemberSummary& s) { return s.member == name; });
        if (m == summary.members.end()) continue;
        xml += opening;
        // Each way the member failed: a part of the message, and lines of detail.
        std::vector<std::string> message;
        std::string detail;
        if (!follows(*m)) {
            message.push_back("does not follow the feed");
            detail += "the priming " + feed::json_quoted(m->priming->expected) + " never shown: " + kept_text(*m) + "\n";
        }
        // Relies on ok never exceeding judged, as the unsigned subtraction needs; e.g. judged 40,
        // ok 37 gives "3 of 40 not ok".
        if (const std::size_t faults = m->judged - m->ok; faults > 0) {
            message.push_back(std::to_string(faults) + " of " + std::to_string(m->judged) + " not ok: " +
                              std::to_string(m->late) + " late, " + std::to_string(m->wrong) + " wrong, " +
                              std::to_string(m->missing) + " missing");
            for (const auto& [datagram, verdict] : m->faults)
                detail += "datagram " + std::to_string(datagram) + ": " + verdict_text(verdict) + "\n";
            // m->faults holds only some of the faulty verdicts; the rest are counted, e.g. 5
            // faults with 3 listed adds "and 2 more".
            if (faults > m->faults.size()) detail += "and " + std::to_string(faults - m->faults.size()) + " more\n";
        }
        // Allowed flicker fails nothing but is still counted in system-out below.
        if (m->flicker > 0 && !summary.allowFlicker) {
            message.push_back(std::to_string(m->flicker) + " flicker");
            for (const Flicker& flicker : m->flickers) detail += "flicker: " + flicker_text(flicker) + "\n";
            if (m->flicker > m->flickers.size())
                detail += "and " + std::to_string(m->flicker - m->flickers.size()) + " more flicker\n";
        }
        // A failure element only when at least one reason was found; its parts joined with "; ".
        if (!message.empty()) {
            std::string joined;
            for (const std::string& part : message) joined += (joined.empty() ? "" : "; ") + part;
            xml += "      <failure message=\"" + xml_escaped(joined) + "\">" + xml_escaped(detail) + "</failure>\n";
        }
        // Every test case that is not skipped gets its counts, whether it passed or failed.
        xml += "      <system-out>" + std::to_string(m->judged) + " judged: " + std::to_string(m->ok) + " ok; " +
               std::to_string(m->flicker) + " flicker" + (m->flicker > 0 && summary.allowFlicker ? " (allowed)" : "") +
               ", " + std::to_string(m->transient) + " transient</system-out>\n";
        xml += "    </testcase>\n";
    }
    xml += "  </testsuite>\n</testsuites>\n";
    return xml;
}

std::string junit_error_report(const std::string& why, const std::string& page) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<testsuites>\n";
    // One error and no failures, so a CI job sees a run that could not judge rather than a
    // display's fault.
    xml += "  <testsuite name=\"tallyvane-judge\" tests=\"1\" failures=\"0\" errors=\"1\" skipped=\"0\">\n";
    xml += "    <properties>\n";
    xml += "      <property name=\"page\" value=\"" + xml_escaped(page) + "\"/>\n";
    xml += "    </properties>\n";
    xml += "    <testcase classname=\"tallyvane-judge\" name=\"run\">\n";
    xml += "      <error message=\"" + xml_escaped(why) + "\"/>\n";
    xml += "    </testcase>\n";
    xml += "  </testsuite>\n</testsuites>\n";
    return xml;
}

}  // namespace tallyvane::judge
