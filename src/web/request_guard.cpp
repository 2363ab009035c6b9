#include "web/request_guard.hpp"

#include <boost/beast/core/string.hpp>

#include <array>
#include <string_view>

namespace tallyvane::web {
namespace {

namespace http = boost::beast::http;

constexpr std::array<std::string_view, 3> kLocalHosts{"localhost", "127.0.0.1", "[::1]"};

// Host names and schemes are ASCII: iequals folds A-Z only, with no locale involved.
bool is_local_host(std::string_view host) {
    for (const auto name : kLocalHosts) {
        if (boost::beast::iequals(host, name)) return true;
    }
    return false;
}

// Removes ":" and the port from the end of host; false when host does not end so.
bool remove_port(std::string_view& host, std::string_view port) {
    if (host.size() <= port.size() || !host.ends_with(port) || host[host.size() - port.size() - 1] != ':') return false;
    host.remove_suffix(port.size() + 1);
    return true;
}

// "localhost", "localhost:8080" and the like.
bool is_allowed_host(std::string_view host, std::string_view port) {
    remove_port(host, port);
    return is_local_host(host);
}

// "http://localhost:8080" and the like: the origin of the page this server serves.
bool is_own_origin(std::string_view origin, std::string_view port) {
    constexpr std::string_view scheme = "http://";
    if (origin.size() < scheme.size() || !boost::beast::iequals(origin.substr(0, scheme.size()), scheme)) return false;
    origin.remove_prefix(scheme.size());
    return remove_port(origin, port) && is_local_host(origin);
}

}  // namespace

std::optional<Answer> refuse_foreign_request(const http::request_header<>& request, const RequestTarget& target,
                                             std::string_view ownPort) {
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
    if (target.unusable) return Answer{http::status::bad_request, kPlainText, "Bad request target"};
    // An absolute-form target names the host itself, and Host is then ignored.
    std::optional<std::string_view> named = target.authority;
    if (!named && hosts == 1) named = host;
    if (named && !is_allowed_host(*named, ownPort))
        return Answer{http::status::forbidden, kPlainText, "Host not allowed"};

    if (request.method() != http::verb::post) return std::nullopt;
    if (fetchSite && *fetchSite != "same-origin" && *fetchSite != "none")
        return Answer{http::status::forbidden, kPlainText, "Cross-site request refused"};
    if (origin && !is_own_origin(*origin, ownPort))
        return Answer{http::status::forbidden, kPlainText, "Cross-site request refused"};
    return std::nullopt;
}

}  // namespace tallyvane::web
