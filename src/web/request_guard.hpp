#pragma once

#include "web/answer.hpp"

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/fields.hpp>

#include <optional>

namespace tallyvane::web {

// Any web page open in the tester's browser can reach this server. Refuses requests whose Host
// is not this machine's loopback name (DNS rebinding) and POSTs sent from another site (CSRF).
// Requests without Origin or Sec-Fetch-Site, as curl and scripts send them, pass.
std::optional<Answer> refuse_foreign_request(const boost::beast::http::request_header<>& request);

}  // namespace tallyvane::web
