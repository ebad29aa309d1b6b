#include "driver/fatal_exit.h"

#include <cstring>

#include "batch/install_batch.h"
#include "screen/banner.h"

namespace ql {

void FatalExit(RunContext& ctx, const char* message, int level) {
  ctx.console.MoveCursor(1, 10);
  ctx.console.SetTextColour(4);
  ctx.console.PutBytes(std::string_view(message, std::strlen(message)));
  ShowHelp(ctx);
  if (ctx.installBatch) WriteErrorTrailer(ctx);
  ctx.dos.ExitProgram(level + 1);
}

}  // namespace ql
