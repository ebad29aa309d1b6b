#include "media/fatal_exit.h"

#include <cstring>

#include "term/cp437.h"

namespace ql {

void FatalExit(RunContext& ctx, const char* message, int level) {
  // Over the menu the message and help would mix with its rows; before it,
  // the progress marks stay under the message.
  if (ctx.menuDrawn) {
    ctx.console.ClearScreen();
    if (ctx.onFailure.drawBanner) ctx.onFailure.drawBanner(ctx);
  }
  ctx.failure = message;
  ctx.console.MoveCursor(1, 10);
  ctx.console.SetTextColour(4);
  ctx.console.PutBytes(std::string_view(message, std::strlen(message)));
  if (ctx.onFailure.showHelp) ctx.onFailure.showHelp(ctx);
  if (ctx.installBatch && ctx.onFailure.writeErrorTrailer) ctx.onFailure.writeErrorTrailer(ctx);
  ctx.dos.ExitProgram(level + 1);
}

std::string FailureLine(const RunContext& ctx) {
  std::string line;
  if (!ctx.failure) return line;
  for (const char* p = ctx.failure; *p; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte < 32 || byte == 127) {
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else if (byte < 128) {
      line += static_cast<char>(byte);
    } else {
      AppendUtf8(line, Cp437ToUnicode(byte));
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

}  // namespace ql
