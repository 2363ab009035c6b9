/*
 * Serializes an answer's status line and headers into a string that goes out ahead of the body, so
 * the caller sends head and body without Beast's serializer.
 */
#include "web/response_head.hpp"

#include "decimal.hpp"

#include <ostream>  // boost/core/detail/string_view.hpp uses std::ostream without including it

#include <boost/beast/http/status.hpp>

namespace tallyvane::web {

void write_response_head(const Answer& answer, unsigned version, bool keepAlive, std::string_view date,
                         std::string& out) {
    // Any version other than 10 is answered as HTTP/1.1.
    out.assign(version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
    append_decimal(out, static_cast<std::int32_t>(answer.status));
    out.push_back(' ');
    // Example: status 404 gives "404 Not Found", with the reason phrase taken from Beast's table.
    out.append(boost::beast::http::obsolete_reason(answer.status));
    out.append("\r\nDate: ").append(date).append("\r\n");
    if (!answer.contentType.empty()) out.append("Content-Type: ").append(answer.contentType).append("\r\n");
    if (!answer.cacheControl.empty()) out.append("Cache-Control: ").append(answer.cacheControl).append("\r\n");
    // HTTP/1.1 keeps connections by default, HTTP/1.0 closes them by default.
    if (version >= 11 && !keepAlive) out.append("Connection: close\r\n");
    // A 1.0 client that keeps its connection gets that confirmed: version 10 with keepAlive writes
    // "Connection: keep-alive".
    if (version < 11 && keepAlive) out.append("Connection: keep-alive\r\n");
    out.append("Content-Length: ");
    append_decimal(out, static_cast<std::int32_t>(answer.body.size()));
    out.append("\r\n\r\n");
}

}  // namespace tallyvane::web
