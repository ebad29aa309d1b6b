#pragma once

#include "media/run_context.h"

namespace ql {

void DrawBanner(RunContext& ctx);
void DrawDiskId(RunContext& ctx);
// Banner, disk id and the usage help on rows 11 to 20.
void ShowHelp(RunContext& ctx);

}  // namespace ql
