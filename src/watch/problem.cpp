/*
 * Maps each problem kind to the name the watcher writes for it, both in JSON lines and on the
 * board.
 */
#include "watch/problem.hpp"

namespace tallyvane::watch {

std::string_view code_name(Code code) {
    switch (code) {
        case Code::NotJson: return "not-json";
        case Code::Format: return "format";
        case Code::Range: return "range";
        case Code::Transition: return "transition";
        case Code::Late: return "late";
        case Code::Early: return "early";
        case Code::Lost: return "lost";
        case Code::Drift: return "drift";
        case Code::Duplicate: return "duplicate";
        case Code::Reordered: return "reordered";
    }
    // Reached only by a value outside the enumerators, since every enumerator returns above.
    return "unknown";
}

}  // namespace tallyvane::watch
