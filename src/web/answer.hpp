#pragma once

#include <boost/beast/http/status.hpp>

#include <string_view>

namespace tallyvane::web {

// What a request is answered with. The body is a constant or a view of the caller's scratch
// buffer, so answering allocates nothing once the buffer has grown.
struct Answer {
    boost::beast::http::status status;
    std::string_view contentType;  // empty: no Content-Type header
    std::string_view body;
};

}  // namespace tallyvane::web
