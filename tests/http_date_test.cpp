/*
 * Checks HttpDate::at, which turns a time_t into an IMF-fixdate in GMT, over the epoch, a leap
 * day, the last second of year 9999 and repeated, later and earlier seconds.
 */
#include "web/http_date.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tallyvane::web {
namespace {

TEST(HttpDate, ImfFixdate) {
    const std::pair<std::time_t, std::string_view> cases[] = {
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {946684799, "Fri, 31 Dec 1999 23:59:59 GMT"},
        {1709164800, "Thu, 29 Feb 2024 00:00:00 GMT"},
        {1797242400, "Mon, 14 Dec 2026 10:00:00 GMT"},
        {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
    };
    HttpDate date;
    for (const auto& [now, text] : cases) EXPECT_EQ(date.at(now), text) << now;
}

TEST(HttpDate, FollowsTheSecondEitherWay) {
    HttpDate date;
    EXPECT_EQ(date.at(1797242400), "Mon, 14 Dec 2026 10:00:00 GMT");
    // The same second asked twice must give the same text; then a step forward and a step back
    // must each change it.
    EXPECT_EQ(date.at(1797242400), "Mon, 14 Dec 2026 10:00:00 GMT");
    EXPECT_EQ(date.at(1797242401), "Mon, 14 Dec 2026 10:00:01 GMT");
    // The system clock set back.
    EXPECT_EQ(date.at(1797242399), "Mon, 14 Dec 2026 09:59:59 GMT");
}

}  // namespace
}  // namespace tallyvane::web
