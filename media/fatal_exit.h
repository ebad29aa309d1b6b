#pragma once

#include <string>

#include "media/run_context.h"

namespace ql {

// The one way a step ends the run on a failure: the message in red on row
// 10, the help screen, the error trailer when the install batch is open,
// exit code level + 1. After the menu was drawn the screen is cleared and
// banner and disk id drawn first. Banner, help and trailer are drawn and
// written through ctx.onFailure, by whichever layers set it.
[[noreturn]] void FatalExit(RunContext& ctx, const char* message, int level);

// The failure's message as one line of UTF-8 text (line ends and other
// control bytes become blanks); empty when the run did not fail.
std::string FailureLine(const RunContext& ctx);

}  // namespace ql
