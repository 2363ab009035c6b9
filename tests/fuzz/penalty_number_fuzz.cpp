// Checks the penalty segment parser against a plain reference: decode every %XX, then the
// whole text must be an optional '+' and digits whose value is at most 255.
#include "web/penalty_number.hpp"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Decodes every %XX first and only then checks the text. So "%32%35%35" decodes to "255" and is
// accepted, and "%2B7" decodes to "+7".
std::optional<unsigned> reference(const std::string& segment) {
    std::string decoded;
    for (std::size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] != '%') {
            decoded += segment[i];
            continue;
        }
        // A '%' needs two hex digits after it, so "%4" at the end of the text, or "%G1", refuses
        // the whole segment.
        if (i + 2 >= segment.size() || !std::isxdigit(static_cast<unsigned char>(segment[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(segment[i + 2])))
            return std::nullopt;
        decoded += static_cast<char>(std::stoi(segment.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    std::size_t start = decoded.starts_with('+') ? 1 : 0;
    // An empty text, or a lone '+', is refused.
    if (start == decoded.size()) return std::nullopt;
    const auto digits = decoded.substr(start);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const auto significant = digits.find_first_not_of('0');
    // Any run of zeros, such as "000", is 0.
    if (significant == std::string::npos) return 0u;
    // More than three significant digits is already over 255. Checking this first also keeps stoul
    // in range for long inputs.
    if (digits.size() - significant > 3) return std::nullopt;
    const unsigned value = static_cast<unsigned>(std::stoul(digits.substr(significant)));
    return value <= 255 ? std::optional<unsigned>(value) : std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string segment(reinterpret_cast<const char*>(data), size);
    const auto parsed = tallyvane::web::parse_penalty_number(segment);
    const auto expected = reference(segment);
    // The parser and the reference must agree both on whether a value exists and on the value
    // itself.
    if (parsed.has_value() != expected.has_value() || (parsed && *parsed != *expected)) std::abort();

    std::string refusal;
    // Whatever bytes the segment holds, the refusal text written for it must contain only
    // printable ASCII, with no control or high bytes.
    tallyvane::web::write_unparsable_segment(segment, refusal);
    for (const char c : refusal) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) std::abort();
    }
    return 0;
}
