#pragma once

#include "web/answer.hpp"

#include <string>

namespace tallyvane::web {

// The status line and headers of an answer, up to and including the empty line: the content
// type and the cache rule when the answer has them, Connection where HTTP/1.x needs it said,
// and the length.
void write_response_head(const Answer& answer, unsigned version, bool keepAlive, std::string& out);

}  // namespace tallyvane::web
