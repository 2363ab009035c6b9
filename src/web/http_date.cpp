/*
 * Formats the HTTP Date header value from seconds since the epoch into a fixed 29-byte buffer, and
 * redoes this only when the second differs from the cached one. Names come from packed
 * three-letter tables; numbers are written as fixed two-digit fields.
 */
#include "web/http_date.hpp"

#include <algorithm>
#include <chrono>

namespace tallyvane::web {
namespace {

constexpr std::string_view kDays = "SunMonTueWedThuFriSat";
constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";

// Each name takes three letters, so index 0 is Sunday or January.
char* put_name(char* out, std::string_view names, unsigned index) {
    const auto name = names.substr(index * 3, 3);
    return std::copy(name.begin(), name.end(), out);
}

// Writes only the last two digits: 2026 gives "26".
char* put_two_digits(char* out, unsigned value) {
    *out++ = static_cast<char>('0' + value / 10 % 10);
    *out++ = static_cast<char>('0' + value % 10);
    return out;
}

}  // namespace

std::string_view HttpDate::at(std::time_t now) {
    // Same second as the last call: the buffer already holds its text.
    if (now != second_) {
        // IMF-fixdate, in the calendar of the C++ library: no locale and no time zone involved.
        namespace chrono = std::chrono;
        const auto time = chrono::sys_seconds(chrono::seconds(now));
        const auto day = chrono::floor<chrono::days>(time);
        const chrono::year_month_day date(day);
        const chrono::hh_mm_ss clock(time - day);
        const auto year = static_cast<unsigned>(static_cast<int>(date.year()));

        // c_encoding counts from Sunday as 0, matching kDays's order.
        char* out = put_name(text_.data(), kDays, chrono::weekday(day).c_encoding());
        out = std::copy_n(", ", 2, out);
        out = put_two_digits(out, static_cast<unsigned>(date.day()));
        *out++ = ' ';
        out = put_name(out, kMonths, static_cast<unsigned>(date.month()) - 1);
        *out++ = ' ';
        // The year as two pairs: 2026 gives "20", then "26".
        out = put_two_digits(put_two_digits(out, year / 100), year % 100);
        *out++ = ' ';
        out = put_two_digits(out, static_cast<unsigned>(clock.hours().count()));
        *out++ = ':';
        out = put_two_digits(out, static_cast<unsigned>(clock.minutes().count()));
        *out++ = ':';
        out = put_two_digits(out, static_cast<unsigned>(clock.seconds().count()));
        // 3+2+2+1+3+1+4+1+8+4 characters, which fills the 29-byte buffer exactly.
        std::copy_n(" GMT", 4, out);
        second_ = now;
    }
    return {text_.data(), text_.size()};
}

}  // namespace tallyvane::web
