#include "screen/banner.h"

namespace ql {

void DrawBanner(RunContext&) {}
void DrawDiskId(RunContext&) {}
void ShowHelp(RunContext&) {}

}  // namespace ql
