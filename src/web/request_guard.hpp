#pragma once

#include "web/answer.hpp"
#include "web/request_target.hpp"

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/fields.hpp>

#include <optional>

namespace tallyvane::web {

// Any web page open in the tester's browser can reach this server. Refuses requests whose Host
// (or absolute-form target) is not this machine's loopback name with no port or the server's
// own port (DNS rebinding), and POSTs sent from another site (CSRF). Requests without Origin or
// Sec-Fetch-Site, as curl and scripts send them, pass. ownPort is in decimal, e.g. "8080".
std::optional<Answer> refuse_foreign_request(const boost::beast::http::request_header<>& request,
                                             const RequestTarget& target, std::string_view ownPort);

}  // namespace tallyvane::web
