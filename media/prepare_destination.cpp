#include "media/prepare_destination.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "dos/dos_name.h"
#include "media/fatal_exit.h"

namespace ql {
namespace {

// snprintf into a 128-byte text, cutting what does not fit.
void Format(char (&text)[128], const char* format, ...) __attribute__((format(printf, 2, 3)));
void Format(char (&text)[128], const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
}

// A directory, or a plain file of that name, counts as present.
void MakeUnlessPresent(RunContext& ctx, const char* path) {
  FindRecord record;
  if (ctx.dos.FindFile(path, &record, kDirectories) == 0) return;
  if (ctx.dos.MakeDirectory(path) == 0) return;
  ctx.failureCause = ctx.dos.MakeDirectoryFailure();
  Format(ctx.fatalMessage, "Cannot make %s\n", path);
  FatalExit(ctx, ctx.fatalMessage, 1);
}

// Moves the progress mark along row 10; the colour is whatever the banner
// left set.
void Mark(RunContext& ctx, char mark, int nextColumn) {
  ctx.console.PutChar(mark);
  ctx.console.MoveCursor(nextColumn, 10);
}

}  // namespace

void PrepareDestination(RunContext& ctx) {
  char path[128];
  Format(path, "%sEMTEX", ctx.targetRoot);

  if (ctx.installList.title[0] == '1') {
    MakeUnlessPresent(ctx, path);
    Format(path, "%sEMTEX\\BIN", ctx.targetRoot);
    MakeUnlessPresent(ctx, path);
    return;
  }

  std::optional<std::string> emtexDir = ctx.dos.GetEnvironment("EMTEXDIR");
  if (!emtexDir) FatalExit(ctx, "EMTEXDIR not found in environment. Run set_tex.bat", 1);
  Mark(ctx, '%', 3);

  if (!emtexDir->empty()) (*emtexDir)[0] = DosUpper((*emtexDir)[0]);
  if (*emtexDir != path) {
    // A value too long for the message is cut at the buffer's end.
    Format(ctx.fatalMessage, "Attempt to install in %sEMTEX. EMTEXDIR says %s.", ctx.targetRoot,
           emtexDir->c_str());
    FatalExit(ctx, ctx.fatalMessage, 1);
  }
  Mark(ctx, '*', 4);

  Format(path, "%semtex\\set_tex.bat", ctx.targetRoot);
  FindRecord record;
  if (ctx.dos.FindFile(path, &record, kNormalFiles) != 0) {
    Format(ctx.fatalMessage, "%semtex\\set_tex.bat not found. Check destination disk",
           ctx.targetRoot);
    FatalExit(ctx, ctx.fatalMessage, 1);
  }
  Mark(ctx, '*', 5);

  if (!ctx.dos.SearchPath("unzip.exe"))
    FatalExit(ctx, "unzip.exe not found in PATH, copy it from disk 1", 1);
  Mark(ctx, '*', 6);

  if (!ctx.dos.SearchPath("ask.exe"))
    FatalExit(ctx, "ask.exe not found in PATH, copy it from disk 1", 1);
}

}  // namespace ql
