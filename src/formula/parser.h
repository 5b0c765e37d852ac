#pragma once

#include <string_view>

#include "formula/program.h"

namespace formula::detail {

// Builds prog from src: names are resolved, constants folded; throws EvalError on a fault.
void parse(std::string_view src, Program& prog);

} // namespace formula::detail
