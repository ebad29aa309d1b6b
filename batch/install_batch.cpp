#include "batch/install_batch.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "media/fatal_exit.h"

namespace ql {
namespace {

// Gathers lines and writes them to the batch in one write. A run killed
// meanwhile (the interpreter waits for it while it writes its own file)
// then leaves the lines before them or all of them, never part of a line;
// at worst old lines still follow, and a killed run's exit status sends
// the interpreter from line 6 to the end.
// After the first loss it writes nothing more, so what reaches the disk is
// always a prefix of the intended file.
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

// A batch that did not get all its lines must never run its body. The run
// ends with exit code 2, and the file on disk is a prefix of the intended
// one, so the interpreter, reading on at byte 116, meets one of:
// - the end of the file (cut before byte 116): the batch ends;
// - part of line 6 and then the end of the file: nothing follows it;
// - the whole of line 6: exit code 2 jumps to ":end", or, when the trailer
//   was lost, to a missing label, and the interpreter ends the batch with
//   "Label not found".
// The batch is closed and forgotten first, so FatalExit does not try to
// append the error trailer to a file that cannot take it.
[[noreturn]] void FailWriting(RunContext& ctx, TextFile* batch) {
  ctx.installBatch = nullptr;
  if (batch) ctx.dos.CloseFile(batch);
  char path[128];
  FormBatchPath(ctx, path);
  Format(ctx.fatalMessage, "qlpick: Error writing %s", path);
  FatalExit(ctx, ctx.fatalMessage, 1);
}

}  // namespace

void OpenInstallBatch(RunContext& ctx) {
  char path[128];
  FormBatchPath(ctx, path);
  TextFile* batch = ctx.dos.OpenTextFile(path, "w");
  if (!batch) {
    Format(ctx.fatalMessage, "qlpick: Error opening %s", path);
    FatalExit(ctx, ctx.fatalMessage, 1);
  }
  // The interpreter started the installer from line 5 and reads on at the
  // byte after it, byte 116, in whatever file this run leaves: lines 1 to 5
  // keep their length on every run.
  BatchWriter out(batch);
  out.Line("@echo off\n");
  out.Line("rem Quillet installation batch\n");
  out.Line("rem will be overwritten at EACH call\n");
  out.Line("rem of ql____p.exe\n");
  out.Line("ql____p %%1 %%2\n");
  out.Line("if errorlevel 1 goto end\n");
  if (!out.Write()) FailWriting(ctx, batch);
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

  // Body and trailer in one write: a run killed now leaves the header
  // alone or the whole file, never a body without its end.
  const bool written = out.Write();
  ctx.installBatch = nullptr;
  const bool closed = ctx.dos.CloseFile(batch) == 0;
  if (!written || !closed) {
    // Like every other failure, leave the source drive current.
    ctx.dos.SelectDrive(s - 'A');
    FailWriting(ctx, nullptr);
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
