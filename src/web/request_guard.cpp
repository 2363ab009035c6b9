#include "web/request_guard.hpp"

#include <boost/beast/core/string.hpp>

#include <array>
#include <string_view>

namespace tallyvane::web {
namespace {

namespace http = boost::beast::http;

constexpr std::array<std::string_view, 3> kLocalHosts{"localhost", "127.0.0.1", "[::1]"};
constexpr std::string_view kPort = ":8080";

// Host names and schemes are ASCII: iequals folds A-Z only, with no locale involved.
bool is_local_host(std::string_view host) {
    for (const auto name : kLocalHosts) {
        if (boost::beast::iequals(host, name)) return true;
    }
    return false;
}

// "localhost", "localhost:8080" and the like.
bool is_allowed_host(std::string_view host) {
    if (host.ends_with(kPort)) host.remove_suffix(kPort.size());
    return is_local_host(host);
}

// "http://localhost:8080" and the like: the origin of the page this server serves.
bool is_own_origin(std::string_view origin) {
    constexpr std::string_view scheme = "http://";
    if (origin.size() < scheme.size() || !boost::beast::iequals(origin.substr(0, scheme.size()), scheme)) return false;
    origin.remove_prefix(scheme.size());
    if (!origin.ends_with(kPort)) return false;
    origin.remove_suffix(kPort.size());
    return is_local_host(origin);
}

}  // namespace

std::optional<Answer> refuse_foreign_request(const http::request_header<>& request) {
    // One pass over the headers: this runs for every request.
    std::size_t hosts = 0;
    std::string_view host;
    std::optional<std::string_view> origin;
    std::optional<std::string_view> fetchSite;
    for (const auto& field : request) {
        if (field.name() == http::field::host) {
            ++hosts;
            host = field.value();
        } else if (field.name() == http::field::origin) {
            origin = field.value();
        } else if (field.name() == http::field::sec_fetch_site) {
            fetchSite = field.value();
        }
    }
    if (hosts > 1 || (hosts == 0 && request.version() >= 11))
        return Answer{http::status::bad_request, kPlainText, "Bad Host header"};
    if (hosts == 1 && !is_allowed_host(host)) return Answer{http::status::forbidden, kPlainText, "Host not allowed"};

    if (request.method() != http::verb::post) return std::nullopt;
    if (fetchSite && *fetchSite != "same-origin" && *fetchSite != "none")
        return Answer{http::status::forbidden, kPlainText, "Cross-site request refused"};
    if (origin && !is_own_origin(*origin)) return Answer{http::status::forbidden, kPlainText, "Cross-site request refused"};
    return std::nullopt;
}

}  // namespace tallyvane::web
