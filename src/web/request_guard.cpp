#include "web/request_guard.hpp"

#include <array>
#include <cctype>
#include <string_view>

namespace tallyvane::web {
namespace {

namespace http = boost::beast::http;

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
constexpr std::array<std::string_view, 3> kLocalHosts{"localhost", "127.0.0.1", "[::1]"};
constexpr std::string_view kPort = ":8080";

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool is_local_host(std::string_view host) {
    for (const auto name : kLocalHosts) {
        if (equal_ignoring_case(host, name)) return true;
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
    if (origin.size() < scheme.size() || !equal_ignoring_case(origin.substr(0, scheme.size()), scheme)) return false;
    origin.remove_prefix(scheme.size());
    if (!origin.ends_with(kPort)) return false;
    origin.remove_suffix(kPort.size());
    return is_local_host(origin);
}

}  // namespace

std::optional<Answer> refuse_foreign_request(const http::request_header<>& request) {
    const auto hosts = request.count(http::field::host);
    if (hosts > 1 || (hosts == 0 && request.version() >= 11))
        return Answer{http::status::bad_request, kPlainText, "Bad Host header"};
    if (hosts == 1 && !is_allowed_host(request[http::field::host]))
        return Answer{http::status::forbidden, kPlainText, "Host not allowed"};

    if (request.method() != http::verb::post) return std::nullopt;
    const auto site = request.find("Sec-Fetch-Site");
    if (site != request.end() && site->value() != "same-origin" && site->value() != "none")
        return Answer{http::status::forbidden, kPlainText, "Cross-site request refused"};
    const auto origin = request.find(http::field::origin);
    if (origin != request.end() && !is_own_origin(origin->value()))
        return Answer{http::status::forbidden, kPlainText, "Cross-site request refused"};
    return std::nullopt;
}

}  // namespace tallyvane::web
