// The DOS command interpreter on the host: runs command lines and batch
// files over the shared DOS machine, with DOS's rules for reading batches
// (one line at a time by byte offset), expansion, redirection, ERRORLEVEL
// and starting programs. Messages go to the output like DOS's own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_machine.h"
#include "shell/archive_result.h"
#include "shell/expand.h"
#include "shell/output.h"
#include "shell/program_search.h"
#include "shell/program_table.h"
#include "shell/session_report.h"

namespace ql {

class Interpreter;
struct Builtin;

// What a command runs with: its output and keyboard, after redirection,
// and where its error messages go: the console, never the redirection, as
// DOS writes them to its standard error.
struct CommandContext {
  Interpreter& shell;
  DosMachine& dos;
  Output& out;
  Output& err;
  int in;
};

struct BatchFrame {
  std::string dosPath;   // as found, "C:\EMTEX\BIN\QLSETUP.BAT"
  std::string hostPath;  // read again for every line
  std::uint64_t offset = 0;
  BatchArgs args;
  // The echo state when the batch was started (by CALL, or from the
  // prompt), back when it ends; a batch that takes its place by name keeps it.
  bool echoBefore = true;
  // A FOR loop running where it was met: no file of its own, the commands
  // still to run (the variable already replaced), one after another.
  bool forLoop = false;
  std::vector<std::string> forCommands;
  std::size_t nextCommand = 0;
};

class Interpreter {
 public:
  Interpreter(DosMachine& dos, ProgramTable programs, int inFd, int outFd);

  // One command line, as typed at the prompt (no % expansion), then any
  // batch it starts. Returns ERRORLEVEL.
  int RunCommandLine(std::string_view line);
  // Queues a batch file (a DOS path, ".BAT" optional) to run from a byte
  // offset with %1... = args and %0 = name (the path when empty); false when
  // it cannot be found. RunUntilIdle then runs it, and whatever it chains
  // to, and returns ERRORLEVEL.
  bool StartBatchFile(std::string_view dosPath, std::vector<std::string> args,
                      std::uint64_t offset = 0, std::string name = {});
  int RunUntilIdle();

  DosMachine& dos() { return dos_; }
  Output& console() { return console_; }
  int keyboard() const { return in_; }
  // Where the installer reads its keys when it would read the keyboard
  // (qlsetup --install); -1: the keyboard.
  int installerKeys() const { return installerKeys_; }
  void SetInstallerKeys(int fd) { installerKeys_ = fd; }
  int errorLevel() const { return errorLevel_; }
  void setErrorLevel(int level) { errorLevel_ = level < 0 ? 0 : level > 255 ? 255 : level; }
  bool echo() const { return echo_; }
  void setEcho(bool on) { echo_ = on; }
  bool exitRequested() const { return exitRequested_; }

  // For the built-in commands.
  void RunBody(std::string_view body, CommandContext& ctx, bool call);
  bool InBatch() const;
  // FOR: the commands run one by one after the current one, each as a line
  // of its own (its redirections, a batch it calls running to its end
  // before the next).
  void StartFor(std::vector<std::string> commands);
  bool RunningForCommand() const { return runningFor_; }
  bool breakOn() const { return break_; }
  void setBreak(bool on) { break_ = on; }
  bool verifyOn() const { return verify_; }
  void setVerify(bool on) { verify_ = on; }
  void Goto(std::string_view label, Output& out);
  void Shift();
  // Every batch ends; echo is as it was before the outermost one started.
  void EndAllBatches();
  void RequestExit() {
    exitRequested_ = true;
    frames_.clear();
  }
  std::string Prompt() const;  // "C:\EMTEX>", or as the PROMPT variable says

  // Every archive unpacked in this session, in order; the session's
  // summary reads them.
  void RecordArchive(ArchiveResult result);
  const std::vector<ArchiveResult>& archiveResults() const { return report_.archives(); }
  // What the session ran, for its summary.
  SessionReport& report() { return report_; }
  // Writes the session to a log as well (nullptr: no log).
  void SetTranscript(Transcript* transcript) {
    transcript_ = transcript;
    console_.SetTranscript(transcript);
  }
  // A command run for the session, for its log only.
  void LogCommand(std::string_view line);
  // A command went wrong in a way a person should read before the batch
  // reads on (and, say, the installer draws its screen over it): at a
  // terminal the next batch line waits for a key.
  void HoldNextLine() { hold_ = InBatch(); }
  // The break key (Ctrl-C) while a batch runs: at a terminal asks
  // "Terminate batch job (Y/N)?"; yes, or no keyboard to ask, ends every
  // batch. true when the batches were ended.
  bool Break();

 private:
  // What a program word names: a batch or program found on the drives, a
  // built-in DOS program, a host program mapped to it; missing when none.
  struct ProgramLookup {
    std::optional<FoundProgram> found;
    const ProgramEntry* entry = nullptr;
    const Builtin* dosProgram = nullptr;
    bool missing = false;
  };
  ProgramLookup LookupProgram(const std::string& word) const;
  // Whether a command body names nothing that could run ("Bad command or
  // file name").
  bool NamesNothing(std::string_view body) const;
  void ExecuteLine(std::string_view line, bool fromBatch);
  void RunProgram(const std::string& word, const std::string& raw, std::string_view rest,
                  CommandContext& ctx, bool call);
  void PushBatch(BatchFrame frame, bool call, Output& out);
  void RunForCommand();
  // The innermost frame, a batch file's, ends: echo is as before it started.
  void EndBatch();
  // The innermost batch file's frame, FOR loops above it dropped; nullptr
  // at the prompt.
  BatchFrame* InnermostBatch();

  DosMachine& dos_;
  ProgramTable programs_;
  int in_;
  int installerKeys_ = -1;
  Output console_;
  int errorLevel_ = 0;
  bool echo_ = true;
  bool exitRequested_ = false;
  bool runningFor_ = false;
  bool break_ = false;
  bool verify_ = false;
  bool hold_ = false;
  std::vector<BatchFrame> frames_;
  SessionReport report_;
  Transcript* transcript_ = nullptr;
};

}  // namespace ql
