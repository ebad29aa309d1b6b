#pragma once

#include <string>
#include <vector>

#include "driver/context.h"

namespace ql {

// One run from the command line (arguments without the program name) to
// its exit code. Never returns: it ends through ExitProgram.
[[noreturn]] void RunInstaller(RunContext& ctx, const std::vector<std::string>& args);

}  // namespace ql
