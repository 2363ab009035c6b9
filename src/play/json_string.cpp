/*
 * Scans a recording line character by character and copies its structure as it goes. Every string
 * is rewritten through nlohmann::json; only the top-level "text" value is read with
 * feed::read_json_string and set aside.
 */
#include "play/json_string.hpp"

#include "feed/datagram_json.hpp"

#include <nlohmann/json.hpp>


namespace tallyvane::play {
namespace {

using feed::JsonString;
using feed::read_json_string;

std::size_t skip_space(std::string_view text, std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
    return at;
}

}  // namespace

std::variant<TextTaken, std::string> take_text_member(std::string_view line) {
    TextTaken taken;
    // Brackets are counted outside strings only, since read_json_string consumes each string
    // whole; depth 1 is the top-level object.
    int depth = 0;
    std::size_t at = 0;
    while (at < line.size()) {
        const char c = line[at];
        if (c != '"') {
            if (c == '{' || c == '[') ++depth;
            if (c == '}' || c == ']') --depth;
            taken.rest.push_back(c);
            ++at;
            continue;
        }
        auto read = read_json_string(line, at);
        if (auto* error = std::get_if<std::string>(&read)) return std::move(*error);
        auto& string = std::get<JsonString>(read);
        at = string.end;
        const std::size_t colon = skip_space(line, at);
        const std::size_t value = skip_space(line, colon + 1);
        // A key needs a colon after it. A "text" whose value is not a string is copied as it
        // stands and leaves text empty, and a second top-level "text" overwrites the first.
        if (depth == 1 && string.bytes == "text" && colon < line.size() && line[colon] == ':' &&
            value < line.size() && line[value] == '"') {
            auto text = read_json_string(line, value);
            if (auto* error = std::get_if<std::string>(&text)) return "\"text\": " + *error;
            taken.rest.append("\"text\":null");
            taken.text = std::move(std::get<JsonString>(text).bytes);
            at = std::get<JsonString>(text).end;
            continue;
        }
        taken.rest.append(nlohmann::json(string.bytes).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    return taken;
}

}  // namespace tallyvane::play
