/*
 * Reads a datagram's bytes into a GameState, along with the not-json and format problems they
 * show. TopLevel is handed to nlohmann's SAX parser. It records each top-level member's key, the
 * kind of its value and any integer or boolean, in order, without building the value tree.
 * read_datagram then checks the member set against feed::kStateMembers and fills the state through
 * each member's pointer-to-member. Only when no problem was found does it compare the bytes with
 * feed::state_datagram_text of that state, so the last check catches spellings that parse to the
 * same values.
 */
#include "watch/datagram_reader.hpp"

#include "feed/datagram_json.hpp"
#include "feed/state_datagram.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>

namespace tallyvane::watch {
namespace {

using json = nlohmann::json;

// The kind of a top-level member's value: binary values count as String, and a member holding a
// container is typed by that container.
enum class Kind { Integer, Boolean, Fraction, String, Null, Array, Object };

// One member of the datagram's object as the parser met it.
struct Member {
    std::string key;
    Kind kind = Kind::Null;
    std::int64_t integer = 0;
    bool fits32 = false;  // an integer within the 32-bit signed range
    bool flag = false;
};

// Collects the top-level members of an object in the order they come, duplicates included,
// without building the values: nesting only counts depth, however deep it goes.
class TopLevel {
public:
    // Set only when the root value opens an object; read_datagram reports any other root as
    // not-json.
    bool isObject = false;
    bool parsed = false;
    // The byte offset parse_error leaves; it stays 0 if the parser threw before calling
    // parse_error.
    std::size_t errorAt = 0;
    // One entry per top-level key in the order met; a repeated key gives one entry per occurrence,
    // which read_datagram counts.
    std::vector<Member> members;

    bool null() { return value(Kind::Null); }
    bool boolean(bool value) {
        // depth_ == 1 with isObject means the value belongs directly to the root object, whose key
        // was pushed just before, so back() exists.
        if (depth_ == 1 && isObject) members.back().flag = value;
        return this->value(Kind::Boolean);
    }
    bool number_integer(json::number_integer_t value) { return integer(value, true); }
    // Values above the int64 maximum are clamped and marked as not fitting, so fits32 ends false
    // and describe calls them beyond 32 bits.
    bool number_unsigned(json::number_unsigned_t value) {
        const bool fits = value <= static_cast<json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max());
        return integer(fits ? static_cast<std::int64_t>(value) : std::numeric_limits<std::int64_t>::max(), fits);
    }
    bool number_float(json::number_float_t, const json::string_t&) { return value(Kind::Fraction); }
    bool string(json::string_t&) { return value(Kind::String); }
    bool binary(json::binary_t&) { return value(Kind::String); }
    bool start_object(std::size_t) {
        if (depth_ == 0) isObject = true;
        return open(Kind::Object);
    }
    bool key(json::string_t& key) {
        // Only keys of the root object are kept; keys of nested objects arrive at depth 2 or more
        // and are dropped.
        if (depth_ == 1 && isObject) members.push_back(Member{key});
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Kind::Array); }
    bool end_array() { return close(); }
    // Returning false stops the parse, and sax_parse then returns false.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
        errorAt = position > 0 ? position - 1 : 0;  // the parser counts the bytes it has read
        return false;
    }

private:
    bool value(Kind kind) {
        if (depth_ == 1 && isObject) members.back().kind = kind;
        return true;
    }
    bool integer(std::int64_t value, bool fits64) {
        if (depth_ == 1 && isObject) {
            Member& member = members.back();
            member.integer = value;
            member.fits32 = fits64 && value >= std::numeric_limits<std::int32_t>::min() &&
                            value <= std::numeric_limits<std::int32_t>::max();
        }
        return this->value(Kind::Integer);
    }
    // The kind is recorded before depth_ rises, so a member holding an array or object is typed at
    // depth 1 and nothing inside it reaches members.
    bool open(Kind kind) {
        value(kind);
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    std::size_t depth_ = 0;
};

// The nine members in the order the tool writes them, with where each goes in the record.
constexpr const auto& kFields = feed::kStateMembers;
using Field = feed::StateMember;

bool is_field(const std::string& key) {
    return std::any_of(kFields.begin(), kFields.end(), [&](const Field& f) { return key == f.key; });
}

// The words used in format problems for a member of the wrong type; only integers that fit 32 bits
// are shown by value.
std::string describe(const Member& member) {
    switch (member.kind) {
        case Kind::Integer: return member.fits32 ? std::to_string(member.integer) : "an integer beyond 32 bits";
        case Kind::Boolean: return member.flag ? "true" : "false";
        case Kind::Fraction: return "a number with a fraction or an exponent";
        case Kind::String: return "a string";
        case Kind::Null: return "null";
        case Kind::Array: return "an array";
        case Kind::Object: return "an object";
    }
    return "a value";
}

// "a", "b" and 3 more
std::string name_list(const std::vector<std::string>& names) {
    constexpr std::size_t kShown = 3;
    std::string list;
    for (std::size_t i = 0; i < names.size() && i < kShown; ++i) list += (i ? ", " : "") + feed::json_quoted(names[i]);
    // Five names give the first three quoted, then " and 2 more".
    if (names.size() > kShown) list += " and " + std::to_string(names.size() - kShown) + " more";
    return list;
}

// Where whitespace stands outside the strings of a text that parsed as JSON.
std::optional<std::size_t> whitespace_at(std::string_view text) {
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Skipping the escaped byte keeps \" from ending the string; the text has parsed as
            // JSON, so its strings are balanced and only the first whitespace outside them is
            // returned.
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            return i;
        }
    }
    return std::nullopt;
}

void format(std::vector<Problem>& problems, std::string text) { problems.push_back({Code::Format, std::move(text)}); }

}  // namespace

Reading read_datagram(std::string_view bytes) {
    Reading reading;
    TopLevel top;
    // Any exception from the parser is caught so read_datagram never throws; it counts as a failed
    // parse with errorAt as parse_error left it.
    try {
        top.parsed = json::sax_parse(bytes.begin(), bytes.end(), &top);
    } catch (const std::exception&) {
        top.parsed = false;
    }
    if (!top.parsed) {
        reading.problems.push_back({Code::NotJson, "not one JSON object: the text does not parse (byte " +
                                                       std::to_string(top.errorAt) + ")"});
        return reading;
    }
    // A root array, string, number, true, false or null.
    if (!top.isObject) {
        reading.problems.push_back({Code::NotJson, "not one JSON object: the text is another JSON value"});
        return reading;
    }

    // This check and the whitespace check run only on text that parsed as one object.
    if (bytes.starts_with("\xEF\xBB\xBF")) format(reading.problems, "the text begins with a byte-order mark");
    if (const auto at = whitespace_at(bytes)) format(reading.problems, "whitespace at byte " + std::to_string(*at));

    std::map<std::string, int, std::less<>> seen;
    std::vector<std::string> extra;
    for (const Member& member : top.members) {
        // An unknown key goes into extra on its first occurrence only, so a repeated unknown key
        // is listed once and never counted as repeated.
        if (++seen[member.key] == 1 && !is_field(member.key)) extra.push_back(member.key);
    }
    std::vector<std::string> missing;
    std::vector<std::string> repeated;
    for (const Field& field : kFields) {
        const auto found = seen.find(field.key);
        const int count = found == seen.end() ? 0 : found->second;
        if (count == 0) missing.emplace_back(field.key);
        if (count > 1) repeated.emplace_back(field.key);
    }
    if (!missing.empty()) format(reading.problems, "missing member " + name_list(missing));
    if (!extra.empty()) format(reading.problems, "member not in the datagram: " + name_list(extra));
    if (!repeated.empty()) format(reading.problems, "member given more than once: " + name_list(repeated));
    // Keys must rise strictly in byte order, so a duplicate also trips this; only the first pair
    // out of order is reported.
    for (std::size_t i = 1; i < top.members.size(); ++i) {
        if (top.members[i - 1].key >= top.members[i].key) {
            format(reading.problems, "keys out of order: " + feed::json_quoted(top.members[i].key) + " comes after " +
                                         feed::json_quoted(top.members[i - 1].key));
            break;
        }
    }

    GameState state;
    // A missing or repeated field already rules out a state; the loop below also clears complete
    // for any field of the wrong type.
    bool complete = missing.empty() && repeated.empty();
    for (const Member& member : top.members) {
        const auto field = std::find_if(kFields.begin(), kFields.end(), [&](const Field& f) { return member.key == f.key; });
        if (field == kFields.end()) continue;
        // The field without an integer member pointer is taken as the boolean and written to
        // mainClockIsRunning.
        if (field->integer == nullptr) {
            if (member.kind == Kind::Boolean) {
                state.mainClockIsRunning = member.flag;
                continue;
            }
            format(reading.problems, feed::json_quoted(member.key) + " is " + describe(member) + ", not true or false");
        } else {
            if (member.kind == Kind::Integer && member.fits32) {
                // Writes through the table's pointer-to-member; a repeated key is written once per
                // occurrence, but complete is already false then.
                state.*(field->integer) = static_cast<std::int32_t>(member.integer);
                continue;
            }
            format(reading.problems, feed::json_quoted(member.key) + " is " + describe(member) + ", not a 32-bit integer");
        }
        complete = false;
    }
    // Without a complete state, only the problems are returned.
    if (!complete) return reading;

    // The state is kept even with format problems such as whitespace or key order, since each
    // value was read once with its type.
    reading.state = state;
    // What is left to differ is how the same values are spelled: escapes in a key, "-0".
    if (reading.problems.empty()) {
        const std::string expected = feed::state_datagram_text(state);
        if (bytes != expected) {
            // The first differing byte; when bytes is a prefix of expected, this is bytes.size().
            const auto differ = std::mismatch(bytes.begin(), bytes.end(), expected.begin(), expected.end());
            format(reading.problems, "not written as the tool writes these values: differs at byte " +
                                         std::to_string(differ.first - bytes.begin()));
        }
    }
    return reading;
}

}  // namespace tallyvane::watch
