/*
 * Reads two kinds of recorded text into a Recording, a list of timed datagrams. In watch
 * recordings, each JSON line's text member is taken out by take_text_member before the rest is
 * parsed, and times are made relative to the first line. Console output gives one datagram per
 * "Sent: " line, at fixed one-cycle steps.
 */
#include "play/recording.hpp"

#include "play/json_string.hpp"
#include "play/lines.hpp"

#include <nlohmann/json.hpp>

namespace tallyvane::play {

std::variant<Recording, std::string> read_watch_recording(std::string_view text, std::string_view name) {
    Recording recording;
    std::optional<std::int64_t> first;
    auto error = for_each_line(text, [&](std::string_view line, std::size_t number) -> std::optional<std::string> {
        const auto wrong = [&](const std::string& what) {
            return std::string(name) + ":" + std::to_string(number) + ": " + what;
        };
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) return std::nullopt;
        auto taken = take_text_member(line);
        if (auto* what = std::get_if<std::string>(&taken)) return wrong(*what);
        auto& [rest, datagram] = std::get<TextTaken>(taken);
        // Parsed without exceptions: bad JSON gives a discarded value, which fails is_object
        // below.
        const auto object = nlohmann::json::parse(rest, nullptr, false);
        if (!object.is_object()) return wrong("not a JSON object");
        // A summary line is passed over wherever it stands, as long as it is a JSON object.
        if (object.contains("summary")) return std::nullopt;
        if (!datagram) return wrong("no \"text\" member: a recording of tallyvane-watch --json has one on every line");
        const auto t = object.find("t_ms");
        if (t == object.end() || !t->is_number_integer()) return wrong("no whole number \"t_ms\"");
        const std::int64_t ms = t->get<std::int64_t>();
        if (!first) first = ms;
        // Times only go forward, so a hand-edited line cannot reorder the playback.
        const std::chrono::milliseconds at{recording.empty() ? 0 : std::max(ms - *first, recording.back().at.count())};
        recording.push_back({at, std::move(*datagram)});
        return std::nullopt;
    });
    if (error) return std::move(*error);
    return recording;
}

Recording read_console_output(std::string_view text) {
    constexpr std::string_view kSent = "Sent: ";
    Recording recording;
    for_each_line(text, [&](std::string_view line, std::size_t) -> std::optional<std::string> {
        // A file saved with Windows line ends: the tool's own lines end in a line feed alone.
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with(kSent)) {
            // Times come from the count of datagrams taken so far: the third "Sent: " line is at 2
            // × kCycle.
            const auto at = kCycle * static_cast<std::int64_t>(recording.size());
            recording.push_back({at, std::string(line.substr(kSent.size()))});
        }
        return std::nullopt;
    });
    return recording;
}

}  // namespace tallyvane::play
