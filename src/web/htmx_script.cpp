#include "web/htmx_script.hpp"

#include <cstddef>

// The assembler copies the file's bytes in as they are, preceded by their count, so the tool
// stays one file and the bytes match the page's integrity hash. TALLYVANE_HTMX_FILE is the
// file's path, set by the build.
__asm__(R"(
    .pushsection .rodata.tallyvane_htmx, "a"
    .balign 8
    .globl tallyvane_htmx_size
    .hidden tallyvane_htmx_size
tallyvane_htmx_size:
    .8byte 2f - 1f
    .globl tallyvane_htmx_bytes
    .hidden tallyvane_htmx_bytes
tallyvane_htmx_bytes:
1:
    .incbin ")" TALLYVANE_HTMX_FILE R"("
2:
    .popsection
)");

extern "C" const std::size_t tallyvane_htmx_size;
extern "C" const char tallyvane_htmx_bytes[];

namespace tallyvane::web {

static_assert(sizeof(std::size_t) == 8, "the count is written as eight bytes");

std::string_view htmx_script() { return {tallyvane_htmx_bytes, tallyvane_htmx_size}; }

}  // namespace tallyvane::web
