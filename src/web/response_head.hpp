#pragma once

#include "web/answer.hpp"

#include <string>

namespace tallyvane::web {

// The status line and headers of an answer, up to and including the empty line: the content
// type and the cache rule when the answer has them, Connection where HTTP/1.x needs it said,
// and the length.
// date is the Date header's value (see HttpDate).
void write_response_head(const Answer& answer, unsigned version, bool keepAlive, std::string_view date,
                         std::string& out);

}  // namespace tallyvane::web
