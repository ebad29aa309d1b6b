#pragma once

#include "media/run_context.h"

namespace ql {

// Finds the install-list file in sourceDir and fills ctx.installList.
void ReadInstallList(RunContext& ctx);

}  // namespace ql
