/*
 * Tells a play file's kind from its text and passes it to the matching reader. A "Sent: " line
 * anywhere wins over a leading "{", which wins over a scenario. Each reader's error string is
 * passed on unchanged, and each success is wrapped as a Playable.
 */
#include "play/play_file.hpp"

#include "play/recording.hpp"

namespace tallyvane::play {
namespace {

bool has_sent_line(std::string_view text) { return text.starts_with("Sent: ") || text.find("\nSent: ") != text.npos; }

bool starts_as_json(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && text[first] == '{';
}

}  // namespace

std::variant<Playable, std::string> read_play_file(std::string_view text, std::string_view name) {
    // A byte-order mark, as some Windows editors write one, is no part of the first line.
    if (text.starts_with("\xef\xbb\xbf")) text.remove_prefix(3);
    // Checked first, so console output whose first line happens to start with "{" is still read as
    // console output.
    if (has_sent_line(text)) return Playable(read_console_output(text));
    if (starts_as_json(text)) {
        auto recording = read_watch_recording(text, name);
        if (auto* error = std::get_if<std::string>(&recording)) return std::move(*error);
        return Playable(std::move(std::get<Recording>(recording)));
    }
    auto scenario = read_scenario(text, name);
    if (auto* error = std::get_if<std::string>(&scenario)) return std::move(*error);
    return Playable(std::move(std::get<Scenario>(scenario)));
}

}  // namespace tallyvane::play
