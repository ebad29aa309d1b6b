#include "batch/install_batch.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "media/fatal_exit.h"

namespace ql {
namespace {

// Gathers lines and writes them to the batch in one write. The batch is
// replaced whole when it is closed (see OpenTextFile), so nothing reaches
// the disk before then.
// After the first loss it writes nothing more.
class BatchWriter {
 public:
  explicit BatchWriter(TextFile* file) : file_(file) {}

  void Line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    pending_ += line;
  }
  // Writes the gathered lines; false once anything was lost.
  bool Write() {
    if (ok_ && !pending_.empty()) ok_ = file_->WriteFormatted("%s", pending_.c_str()) >= 0;
    pending_.clear();
    return ok_;
  }

 private:
  TextFile* file_;
  std::string pending_;
  bool ok_ = true;
};

// snprintf into a 128-byte text; false when the text had to be cut.
bool Format(char (&text)[128], const char* format, ...) __attribute__((format(printf, 2, 3)));
bool Format(char (&text)[128], const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return length >= 0 && length < static_cast<int>(sizeof text);
}

void FormBatchPath(const RunContext& ctx, char (&path)[128]) {
  Format(path, "%semtex\\bin\\qlsetup.bat", ctx.targetRoot);
}

// A name too long for its text is never looked up, so it gets no line.
bool Found(RunContext& ctx, const char (&name)[128], bool fits) {
  FindRecord record;
  if (!fits) return false;
  return ctx.dos.FindFile(name, &record, kNormalFiles) == 0;
}

// Lines 3 to 5 of the body: the archives of an entry whose script name
// begins with "-", else its script; each only when its file is there.
void WriteEntryLines(RunContext& ctx, const PackageEntry& entry, BatchWriter& out) {
  char name[128];
  if (entry.scriptName[0] == '-') {
    bool fits = Format(name, "%s%s.arj", ctx.sourceDir, entry.archiveName);
    if (Found(ctx, name, fits)) out.Line("arj x -jycno %s\n", name);
    fits = Format(name, "%s%s.zip", ctx.sourceDir, entry.archiveName);
    if (Found(ctx, name, fits)) out.Line("unzip -x -C -o %s\n", name);
  } else {
    const bool fits = Format(name, "%s%s.bat", ctx.sourceDir, entry.scriptName);
    if (Found(ctx, name, fits))
      out.Line("%s%s %c %c\n", ctx.sourceDir, entry.scriptName, ctx.sourceLetter, ctx.targetLetter);
  }
}

// What the user is told about a write that failed.
const char* ReasonForWriteErrno(int cause) {
  switch (cause) {
    case ENOSPC:
    case EDQUOT:
      return "disk full";
    case EFBIG:
      return "file too large";
    case EROFS:
    case EACCES:
    case EPERM:
      return "read-only";
    default:
      return "I/O error";
  }
}

// Writes what `out` holds and closes the file: the file then replaces the
// batch on the disk. False, with the cause, when it did not; the batch on
// the disk is then the one before.
bool WriteAndClose(RunContext& ctx, TextFile* file, BatchWriter& out, int& cause,
                   TextFile::Keeping keeping = TextFile::Keeping::Synced) {
  const bool written = out.Write();
  errno = 0;
  const bool closed = ctx.dos.CloseFile(file, keeping) == 0;
  cause = errno != 0 ? errno : EIO;
  return written && closed;
}

TextFile* OpenOrFail(RunContext& ctx, const char (&path)[128]) {
  TextFile* batch = ctx.dos.OpenTextFile(path, "w");
  if (!batch) {
    Format(ctx.fatalMessage, "qlpick: Error opening %s", path);
    FatalExit(ctx, ctx.fatalMessage, 1);
  }
  return batch;
}

// A batch that could not be written whole is not there: the one before it
// stays on the disk, byte for byte, and this run ends with exit code 2, so
// that the interpreter, reading on at byte 116 of that file, meets line 6
// and goes to its end. The batch is forgotten first, so FatalExit does not
// try to add the error trailer to it.
[[noreturn]] void FailWriting(RunContext& ctx, int cause) {
  ctx.installBatch = nullptr;
  char path[128];
  FormBatchPath(ctx, path);
  Format(ctx.fatalMessage, "qlpick: Error writing %s (%s)", path, ReasonForWriteErrno(cause));
  FatalExit(ctx, ctx.fatalMessage, 1);
}

void HeaderLines(BatchWriter& out) {
  for (std::string_view line : kInstallBatchStartLines)
    out.Line("%.*s\n", static_cast<int>(line.size()), line.data());
  out.Line("if errorlevel 1 goto end\n");
}

}  // namespace

// The batch is written twice, each time whole: the header alone now, which
// is the batch while the menu is shown (an earlier batch, which begins with
// it, is just cut short), then the file for the choice, begun here and
// written at FinishInstallBatch.
void OpenInstallBatch(RunContext& ctx) {
  char path[128];
  FormBatchPath(ctx, path);
  TextFile* header = OpenOrFail(ctx, path);
  BatchWriter headerOnly(header);
  HeaderLines(headerOnly);
  int cause = 0;
  // Replaced by this run in every way it can end, so it does not wait for
  // the disk (a kill still leaves the old batch or this one, whole).
  if (!WriteAndClose(ctx, header, headerOnly, cause, TextFile::Keeping::Interim))
    FailWriting(ctx, cause);

  TextFile* batch = OpenOrFail(ctx, path);
  BatchWriter out(batch);
  HeaderLines(out);
  if (!out.Write()) {
    ctx.dos.CloseFile(batch);
    FailWriting(ctx, EIO);
  }
  ctx.installBatch = batch;
  ctx.onFailure.writeErrorTrailer = WriteErrorTrailer;
}

void FinishInstallBatch(RunContext& ctx) {
  TextFile* batch = ctx.installBatch;
  if (!batch) return;
  const char s = ctx.sourceLetter;
  const char d = ctx.targetLetter;
  BatchWriter out(batch);

  if (ctx.choiceKind != ChoiceKind::Quit) {
    ctx.console.MoveCursor(1, 24);
    ctx.dos.SelectDrive(d - 'A');
    ctx.dos.ChangeDirectory(ctx.targetRoot);

    out.Line("%c:\n", d);
    out.Line("cd %s\n", ctx.targetRoot);

    // The menu only ends on a row of the list; any other number has no entry.
    if (ctx.selection >= 1 && ctx.selection <= kEverythingRow)
      WriteEntryLines(ctx, ctx.installList.entries[ctx.selection], out);
    out.Line("cd %semtex\n", ctx.targetRoot);
    out.Line("qlsetup %c %c\n", s, d);
  }

  out.Line("goto end\n");
  out.Line("rem --- end of qlsetup.bat ---\n");
  out.Line(":end\n");

  ctx.installBatch = nullptr;
  int cause = 0;
  if (!WriteAndClose(ctx, batch, out, cause)) {
    // Like every other failure, leave the source drive current.
    ctx.dos.SelectDrive(s - 'A');
    FailWriting(ctx, cause);
  }
}

void WriteErrorTrailer(RunContext& ctx) {
  TextFile* batch = ctx.installBatch;
  if (!batch) return;
  // Forgotten first: nothing here may lead back into FatalExit. We are
  // already failing, so losses here change nothing.
  ctx.installBatch = nullptr;
  BatchWriter out(batch);
  out.Line("goto end\n");
  out.Line("rem *** end of qlsetup.bat ***\n");
  out.Line(":end\n");
  out.Write();
  ctx.dos.CloseFile(batch);
}

}  // namespace ql
