#include "play/json_string.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace tallyvane::play {
namespace {

std::optional<std::uint32_t> hex4(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9') digit = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<std::uint32_t>(c - 'A' + 10);
        else return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

void append_utf8(std::string& out, std::uint32_t code) {
    const auto byte = [&](std::uint32_t b) { out.push_back(static_cast<char>(b)); };
    if (code < 0x80) {
        byte(code);
    } else if (code < 0x800) {
        byte(0xc0 | (code >> 6));
        byte(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        byte(0xe0 | (code >> 12));
        byte(0x80 | ((code >> 6) & 0x3f));
        byte(0x80 | (code & 0x3f));
    } else {
        byte(0xf0 | (code >> 18));
        byte(0x80 | ((code >> 12) & 0x3f));
        byte(0x80 | ((code >> 6) & 0x3f));
        byte(0x80 | (code & 0x3f));
    }
}

bool is_high_surrogate(std::uint32_t u) { return u >= 0xd800 && u <= 0xdbff; }
bool is_low_surrogate(std::uint32_t u) { return u >= 0xdc00 && u <= 0xdfff; }

// After "\u" at text[at]: appends what the escape stands for; gives where it ends, or nothing.
std::optional<std::size_t> unicode_escape(std::string_view text, std::size_t at, std::string& out) {
    const auto first = hex4(text, at);
    if (!first) return std::nullopt;
    if (is_high_surrogate(*first)) {
        const auto second = text.substr(at + 4, 2) == "\\u" ? hex4(text, at + 6) : std::nullopt;
        if (!second || !is_low_surrogate(*second)) return std::nullopt;
        append_utf8(out, 0x10000 + ((*first - 0xd800) << 10) + (*second - 0xdc00));
        return at + 10;
    }
    if (*first >= 0xdc80 && *first <= 0xdcff) {
        out.push_back(static_cast<char>(*first - 0xdc00));
        return at + 4;
    }
    if (is_low_surrogate(*first)) return std::nullopt;
    append_utf8(out, *first);
    return at + 4;
}

char simple_escape(char c) {
    switch (c) {
        case '"': return '"';
        case '\\': return '\\';
        case '/': return '/';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        default: return 0;
    }
}

std::size_t skip_space(std::string_view text, std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
    return at;
}

}  // namespace

std::variant<JsonString, std::string> read_json_string(std::string_view text, std::size_t at) {
    if (at >= text.size() || text[at] != '"') return std::string("a string must start with a quote");
    JsonString read{{}, 0};
    for (std::size_t i = at + 1; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
            read.end = i + 1;
            return read;
        }
        if (static_cast<unsigned char>(c) < 0x20) return std::string("a control character not escaped in a string");
        if (c != '\\') {
            read.bytes.push_back(c);
            ++i;
            continue;
        }
        if (i + 1 >= text.size()) break;
        if (text[i + 1] == 'u') {
            const auto end = unicode_escape(text, i + 2, read.bytes);
            if (!end) return "a bad escape " + visible(text.substr(i, 6)) + " in a string";
            i = *end;
        } else if (const char plain = simple_escape(text[i + 1])) {
            read.bytes.push_back(plain);
            i += 2;
        } else {
            return "a bad escape " + visible(text.substr(i, 2)) + " in a string";
        }
    }
    return std::string("a string without its closing quote");
}

std::variant<TextTaken, std::string> take_text_member(std::string_view line) {
    TextTaken taken;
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

std::string visible(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            out.push_back(c);
            continue;
        }
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", byte);
        out += escape;
    }
    return out;
}

std::string quoted(std::string_view text) {
    constexpr std::size_t kLongest = 40;
    std::string cut(text.substr(0, kLongest));
    if (text.size() > kLongest) cut += "...";
    // The JSON library escapes bytes below 0x20 but writes DEL as it is.
    return visible(nlohmann::json(cut).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace tallyvane::play
