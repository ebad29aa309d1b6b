#include "media/read_install_list.h"

#include <cstdarg>
#include <cstdio>

#include "media/fatal_exit.h"

namespace ql {
namespace {

// Formats into a fixed buffer: a text too long for it is cut, never overrun.
// (sourceDir holds at most 67 characters, so nothing here is cut in use.)
__attribute__((format(printf, 3, 4))) void FormatInto(char* buffer, size_t size, const char* format,
                                                      ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, size, format, args);
  va_end(args);
}

}  // namespace

void ReadInstallList(RunContext& ctx) {
  InstallList& list = ctx.installList;

  char pattern[128];
  FormatInto(pattern, sizeof pattern, "%squilet*.ins", ctx.sourceDir);
  FindRecord record;
  if (ctx.dos.FindFile(pattern, &record, kNormalFiles) != 0) {
    FormatInto(ctx.fatalMessage, sizeof ctx.fatalMessage, "qlsetup: cannot find %s", pattern);
    FatalExit(ctx, ctx.fatalMessage, 1);
  }
  record.name[sizeof record.name - 1] = '\0';

  // The bare name, resolved against the current directory: the source.
  TextFile* file = ctx.dos.OpenTextFile(record.name, "r");
  if (!file) {
    FormatInto(ctx.fatalMessage, sizeof ctx.fatalMessage, "qlsetup: Error opening %s%s",
               ctx.sourceDir, record.name);
    FatalExit(ctx, ctx.fatalMessage, 1);
  }

  // The two characters after "QUILET", whatever they are.
  list.diskId[0] = record.name[6];
  list.diskId[1] = record.name[7];

  // Sizes below keep every field within its buffer: 79 characters of text,
  // 8 of a token, whatever the file holds.
  file->ReadLine(list.title, 80);

  list.scriptsOnly = false;
  int r = 1;
  while (!file->AtEndOfFile() && r <= kMaxEntries) {
    PackageEntry& entry = list.entries[r];
    if (file->ReadFormatted("%8s %8s ", entry.archiveName, entry.scriptName) < 1) break;
    file->ReadLine(entry.description, 80);
    if (entry.archiveName[0] == '+') {
      list.scriptsOnly = true;
      // A marker line is dropped whole, so that a next line the file cuts
      // short cannot inherit its script name or description.
      entry = PackageEntry{};
    } else {
      ++r;
    }
  }
  list.entryCount = r - 1;

  PackageEntry& everything = list.entries[kEverythingRow];
  std::snprintf(everything.archiveName, sizeof everything.archiveName, "*");
  std::snprintf(everything.scriptName, sizeof everything.scriptName, "-");
  everything.description[0] = '\0';
}

}  // namespace ql
