#pragma once

#include "driver/context.h"

namespace ql {

// The one way a step ends the run on a failure: the message in red on row
// 10, the help screen, the error trailer when the install batch is open,
// exit code level + 1.
[[noreturn]] void FatalExit(RunContext& ctx, const char* message, int level);

}  // namespace ql
