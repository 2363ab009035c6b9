/*
 * Entry point: hands the arguments to run_tool as a span of argc strings.
 */
#include "startup.hpp"

int main(int argc, char** argv) { tallyvane::run_tool({argv, static_cast<std::size_t>(argc)}); }
