#include "web/request_target.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/url/parse.hpp>

namespace tallyvane::web {
namespace {

std::string_view without_query(std::string_view target) { return target.substr(0, target.find('?')); }

}  // namespace

RequestTarget read_request_target(std::string_view target) {
    if (target.starts_with('/')) {
        const auto url = boost::urls::parse_origin_form(target);
        return {.path = url ? std::string_view(url->encoded_path()) : without_query(target)};
    }
    const auto url = boost::urls::parse_absolute_uri(target);
    if (!url) return {.path = target};
    RequestTarget read{.path = url->encoded_path()};
    if (url->has_authority()) read.authority = std::string_view(url->encoded_host_and_port());
    // "http://localhost:8080" without a path asks for "/".
    if (read.path.empty()) read.path = "/";
    // Without a host ("http:/start", "http:///start") it names no server, this one neither.
    read.unusable = !boost::beast::iequals(url->scheme(), "http") || url->has_userinfo() || url->encoded_host().empty();
    return read;
}

}  // namespace tallyvane::web
