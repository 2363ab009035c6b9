#pragma once

#include <array>
#include <ctime>
#include <string_view>

namespace tallyvane::web {

// The value of the Date header, "Mon, 14 Dec 2026 10:00:00 GMT", kept by each worker thread
// and written anew only when the second changes, so an answer costs a comparison.
class HttpDate {
public:
    // The date for `now`, seconds since the epoch. The view stays valid until the next call.
    std::string_view at(std::time_t now);

private:
    std::time_t second_ = -1;
    std::array<char, 29> text_{};
};

}  // namespace tallyvane::web
