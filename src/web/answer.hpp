#pragma once

#include <boost/beast/http/status.hpp>

#include <string_view>

namespace tallyvane::web {

// The content type the refusals and the unparsable-number 404 carry. The control answers
// ("Counter started" and the like) carry none.
inline constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

// What a request is answered with. The body is a constant or a view of the caller's scratch
// buffer, so answering allocates nothing once the buffer has grown.
struct Answer {
    boost::beast::http::status status;
    std::string_view contentType;  // empty: no Content-Type header
    std::string_view body;
    std::string_view cacheControl{};  // empty: no Cache-Control header
};

}  // namespace tallyvane::web
