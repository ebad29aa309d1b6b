#include "shell/interpreter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "dos/dos_name.h"
#include "dos/dos_path.h"
#include "dos/dos_write.h"
#include "host/process.h"
#include "shell/batch_reader.h"
#include "shell/builtins.h"
#include "shell/command_line.h"
#include "shell/devices.h"
#include "shell/program_launcher.h"
#include "shell/program_search.h"

namespace ql {

namespace {

// CALL nesting beyond this is a runaway batch, not an installation.
constexpr std::size_t kMaxBatchDepth = 32;

bool IsInstallBatch(const std::string& dosPath) {
  return DosUpper(SplitDosPath(dosPath).name) == "QLSETUP.BAT";
}

// ">>" onto DOS text that ends in byte 26: what is added takes the byte's
// place, as DOS seeks back over it, or it would stay hidden behind it. The
// byte stays when nothing is written.
void WriteOverFinalEndMark(int fd, const std::string& hostPath) {
  const int in = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return;
  struct stat st {};
  char last = 0;
  if (fstat(in, &st) == 0 && st.st_size > 0 &&
      RetryOnSignal([&] { return pread(in, &last, 1, st.st_size - 1); }) == 1 && last == 26 &&
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_APPEND) == 0)
    lseek(fd, st.st_size - 1, SEEK_SET);
  close(in);
}

// Opens a redirection target; -1 with DOS's message when it cannot be
// used. Devices are devices in every directory (devices.h).
int OpenRedirection(DosMachine& dos, const std::string& path, bool append, bool input, int console,
                    int keyboard, bool& owned, std::string& error) {
  owned = false;
  if (const DosDevice device = DeviceAt(dos, path); device != DosDevice::None) {
    const DeviceStream stream = input ? OpenDeviceForRead(device, path, keyboard)
                                      : OpenDeviceForWrite(device, path, console);
    owned = stream.owned;
    error = stream.error;
    return stream.fd;
  }
  owned = true;
  const auto resolved = dos.Resolve(path);
  error = input ? "File not found" : "File creation error";
  if (!resolved) return -1;
  if (input) return resolved->exists ? open(resolved->hostPath.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  const int fd = OpenForDosWrite(*resolved, append);
  if (fd >= 0 && append) WriteOverFinalEndMark(fd, resolved->hostPath);
  return fd;
}

}  // namespace

Interpreter::Interpreter(DosMachine& dos, ProgramTable programs, int inFd, int outFd)
    : dos_(dos), programs_(std::move(programs)), in_(inFd), console_(outFd) {}

std::string Interpreter::Prompt() const {
  return ExpandPrompt(dos_.GetEnv("PROMPT").value_or("$p$g"), dos_);
}

bool Interpreter::InBatch() const {
  return std::any_of(frames_.begin(), frames_.end(),
                     [](const BatchFrame& f) { return !f.forLoop; });
}

int Interpreter::RunCommandLine(std::string_view line) {
  ExecuteLine(line, false);
  return RunUntilIdle();
}

bool Interpreter::StartBatchFile(std::string_view dosPath, std::vector<std::string> args,
                                 std::uint64_t offset, std::string name) {
  // The name as given, or with .BAT added; never searched on PATH.
  const std::string path(dosPath);
  constexpr int kMask = kAttrReadOnly | kAttrHidden | kAttrSystem;
  std::string tried = path;
  auto entries = HasDosWildcard(path) ? std::vector<DosEntry>() : dos_.Find(path, kMask);
  if (entries.empty() && SplitDosPath(path).name.find('.') == std::string::npos) {
    tried = path + ".BAT";
    entries = dos_.Find(tried, kMask);
  }
  if (entries.empty()) return false;
  const auto found = std::optional<FoundProgram>(FoundProgram{
      JoinDosPath(SplitDosPath(tried).dir, entries[0].name), entries[0].hostPath, "BAT"});
  BatchFrame frame;
  frame.dosPath = found->dosPath;
  frame.hostPath = found->hostPath;
  frame.offset = offset;
  args.insert(args.begin(), name.empty() ? path : name);
  frame.args.words = std::move(args);
  frame.echoBefore = echo_;
  frames_.push_back(std::move(frame));
  return true;
}

int Interpreter::RunUntilIdle() {
  while (!frames_.empty()) {
    if (hold_) {
      hold_ = false;
      // An unattended session waits for no one.
      if (isatty(in_) && installerKeys_ < 0) {
        static constexpr char kWait[] = "Press a key when ready....";
        console_.Write(kWait);
        const auto key = ReadKey(in_, &console_, kWait);
        console_.Write(key == kBreakKey ? "^C\r\n" : "\r\n");
        if (key == kBreakKey && Break()) break;
      }
    }
    if (frames_.back().forLoop) {
      RunForCommand();
      continue;
    }
    BatchLine line = ReadBatchLine(frames_.back().hostPath, frames_.back().offset);
    if (line.status == BatchRead::Missing) {
      console_.Line("Batch file missing");
      EndBatch();
      continue;
    }
    if (line.status == BatchRead::End) {
      EndBatch();
      continue;
    }
    frames_.back().offset = line.next;
    const BatchArgs args = frames_.back().args;
    const std::string expanded = ExpandBatchLine(
        line.text, args, [this](std::string_view name) { return dos_.GetEnv(name); });
    ExecuteLine(expanded, true);
  }
  hold_ = false;  // nothing is left to read on in
  return errorLevel_;
}

void Interpreter::StartFor(std::vector<std::string> commands) {
  BatchFrame loop;
  loop.forLoop = true;
  loop.forCommands = std::move(commands);
  frames_.push_back(std::move(loop));
}

void Interpreter::RunForCommand() {
  BatchFrame& loop = frames_.back();
  if (loop.nextCommand >= loop.forCommands.size()) {
    frames_.pop_back();
    return;
  }
  const std::string command = loop.forCommands[loop.nextCommand++];
  const CommandLine parsed = ParseCommandLine(command);
  // Each command is shown as it runs, as DOS does while echo is on.
  if (echo_ && !parsed.quiet && !parsed.empty) {
    console_.Write("\r\n" + Prompt());
    console_.Line(TrimLeft(command));
  }
  runningFor_ = true;
  ExecuteLine(command, false);
  runningFor_ = false;
}

void Interpreter::EndBatch() {
  echo_ = frames_.back().echoBefore;
  frames_.pop_back();
}

void Interpreter::EndAllBatches() {
  const auto outermost =
      std::find_if(frames_.begin(), frames_.end(), [](const BatchFrame& f) { return !f.forLoop; });
  if (outermost != frames_.end()) echo_ = outermost->echoBefore;
  frames_.clear();
}

BatchFrame* Interpreter::InnermostBatch() {
  while (!frames_.empty() && frames_.back().forLoop) frames_.pop_back();
  return frames_.empty() ? nullptr : &frames_.back();
}

void Interpreter::ExecuteLine(std::string_view line, bool fromBatch) {
  const CommandLine parsed = ParseCommandLine(line);
  if (parsed.label || parsed.empty) return;
  if (fromBatch && echo_ && !parsed.quiet) {
    console_.Write("\r\n" + Prompt());
    console_.Line(TrimLeft(line));
  } else if (fromBatch) {
    LogCommand(TrimLeft(line));
  }
  const CommandWord first = BuiltinWord(parsed.body);
  if (first.name == "REM" && !AsksForHelp(first.rest)) return;
  if (first.name == "FOR") {
    // Redirections and pipes belong to the command it runs, line by line.
    std::size_t start = 0;
    while (start < line.size() && (IsDosDelimiter(line[start]) || line[start] == '@')) ++start;
    CommandContext ctx{*this, dos_, console_, console_, in_};
    RunBody(line.substr(start), ctx, false);
    return;
  }
  if (parsed.pipe) {
    console_.Line("Pipes (|) are not supported by this command interpreter");
    return;
  }
  // A command that names nothing runs nowhere: no file is made or emptied.
  if ((!parsed.outPath.empty() || !parsed.inPath.empty()) && NamesNothing(parsed.body)) {
    console_.Line("Bad command or file name");
    HoldNextLine();
    return;
  }
  bool outOwned = false, inOwned = false;
  int outFd = console_.fd(), inFd = in_;
  if (!parsed.outPath.empty()) {
    std::string error;
    outFd = OpenRedirection(dos_, parsed.outPath, parsed.append, false, console_.fd(), in_,
                            outOwned, error);
    if (outFd < 0) {
      console_.Line(error);
      return;
    }
  }
  if (!parsed.inPath.empty()) {
    std::string error;
    inFd = OpenRedirection(dos_, parsed.inPath, false, true, console_.fd(), in_, inOwned, error);
    if (inFd < 0) {
      console_.Line(error);
      if (outOwned) close(outFd);
      return;
    }
  }
  Output out(outFd);
  if (outFd == console_.fd()) out.SetTranscript(transcript_);
  CommandContext ctx{*this, dos_, out, console_, inFd};
  RunBody(parsed.body, ctx, false);
  if (outOwned) close(outFd);
  if (inOwned) close(inFd);
}

void Interpreter::RunBody(std::string_view body, CommandContext& ctx, bool call) {
  if (const char letter = DriveChangeLetter(body)) {
    ChangeDrive(ctx, letter);
    return;
  }
  const CommandWord builtin = BuiltinWord(body);
  if (const Builtin* command = FindBuiltin(builtin.name)) {
    if (AsksForHelp(builtin.rest))
      ShowHelp(*command, ctx.out);
    else
      command->run(ctx, builtin.rest);
    return;
  }
  const CommandWord program = ProgramWord(body);
  if (program.name.empty()) {
    ctx.err.Line("Bad command or file name");
    HoldNextLine();
    return;
  }
  RunProgram(program.name, program.raw, program.rest, ctx, call);
}

Interpreter::ProgramLookup Interpreter::LookupProgram(const std::string& word) const {
  ProgramLookup lookup;
  lookup.found = FindDosProgram(dos_, word);
  if (lookup.found && lookup.found->extension == "BAT") return lookup;
  const bool bare = SplitDosPath(word).dir.empty();
  lookup.entry = programs_.Find(ProgramBaseName(word));
  // The DOS programs every DOS machine has sit in its DOS directory, searched
  // after the PATH: a batch of that name found first runs instead, a host
  // program mapped to the name is run; a .COM or .EXE of that name is the
  // same program, so the built-in one answers for it.
  if (const Builtin* dosProgram = FindBuiltinProgram(ProgramBaseName(word));
      dosProgram && !lookup.entry && (lookup.found || (bare && IsProgramName(word)))) {
    lookup.dosProgram = dosProgram;
    return lookup;
  }
  if (lookup.entry && lookup.entry->needsDosFile && !lookup.found) lookup.entry = nullptr;
  lookup.missing = !lookup.found && !(lookup.entry && bare);
  return lookup;
}

bool Interpreter::NamesNothing(std::string_view body) const {
  if (DriveChangeLetter(body) || FindBuiltin(BuiltinWord(body).name)) return false;
  const CommandWord program = ProgramWord(body);
  return program.name.empty() || LookupProgram(program.name).missing;
}

void Interpreter::RunProgram(const std::string& word, const std::string& raw, std::string_view rest,
                             CommandContext& ctx, bool call) {
  const ProgramLookup lookup = LookupProgram(word);
  if (lookup.found && lookup.found->extension == "BAT") {
    BatchFrame frame;
    frame.dosPath = lookup.found->dosPath;
    frame.hostPath = lookup.found->hostPath;
    frame.args.words = SplitBatchArguments(rest);
    frame.args.words.insert(frame.args.words.begin(), raw);
    PushBatch(std::move(frame), call, ctx.err);
    return;
  }
  if (lookup.dosProgram) {
    setErrorLevel(0);
    if (AsksForHelp(rest))
      ShowHelp(*lookup.dosProgram, ctx.out);
    else
      lookup.dosProgram->run(ctx, rest);
    return;
  }
  if (lookup.missing) {
    ctx.err.Line("Bad command or file name");
    HoldNextLine();
    return;
  }
  if (!lookup.entry) {
    const std::string cannot = "Cannot run " + (lookup.found ? lookup.found->dosPath : word) +
                               ": a DOS program with no host counterpart (see QLSETUP_PROGRAMS)";
    ctx.err.Line(cannot);
    report_.AddFailure("c" + cannot.substr(1));
    HoldNextLine();
    return;
  }
  LaunchProgram(ctx, *lookup.entry, word, rest);
}

void Interpreter::PushBatch(BatchFrame frame, bool call, Output& out) {
  // A batch that the install batch starts is a package script; the install
  // batch itself starting again (its last line) ends the package.
  const auto current = std::find_if(frames_.rbegin(), frames_.rend(),
                                    [](const BatchFrame& f) { return !f.forLoop; });
  if (IsInstallBatch(frame.dosPath))
    report_.EndScript();
  else if (current != frames_.rend() && IsInstallBatch(current->dosPath))
    report_.AddScript(frame.dosPath);
  if (!call) {
    // A batch started by name replaces the current one, and ends any FOR
    // loop that started it.
    if (BatchFrame* current = InnermostBatch()) {
      frame.echoBefore = current->echoBefore;
      *current = std::move(frame);
      return;
    }
  }
  if (frames_.size() >= kMaxBatchDepth) {
    out.Line("Batch files nested too deeply: " + frame.dosPath + " not started");
    return;
  }
  frame.echoBefore = echo_;
  frames_.push_back(std::move(frame));
}

void Interpreter::Goto(std::string_view label, Output& out) {
  if (!InBatch()) return;
  const std::string wanted = LabelKey(label);
  BatchFrame& frame = *InnermostBatch();  // a GOTO ends the FOR loop it is in
  std::uint64_t offset = 0;
  for (;;) {
    const BatchLine line = ReadBatchLine(frame.hostPath, offset);
    if (line.status != BatchRead::Line) break;
    offset = line.next;
    if (!wanted.empty() && ParseCommandLine(line.text).label && LabelKey(line.text) == wanted) {
      frame.offset = offset;
      return;
    }
  }
  out.Line("Label not found");
  EndBatch();
}

void Interpreter::RecordArchive(ArchiveResult result) {
  // What went wrong with an archive stays on the screen until read.
  if (!result.failure.empty() || !result.skipped.empty() || result.installed == 0) HoldNextLine();
  report_.AddArchive(std::move(result));
}

void Interpreter::LogCommand(std::string_view line) {
  if (transcript_) transcript_->Append(Prompt() + std::string(line) + "\r\n");
}

bool Interpreter::Break() {
  if (!InBatch()) return false;  // at the prompt the command is just cancelled
  bool end = true;
  if (isatty(in_)) {
    static constexpr char kQuestion[] = "Terminate batch job (Y/N)? ";
    console_.Write("\r\n");
    console_.Write(kQuestion);
    for (;;) {
      const auto key = ReadKey(in_, &console_, kQuestion);
      if (!key) break;
      const char answer = DosUpper(*key);
      if (answer == 'Y' || answer == 'N') {
        console_.Line(std::string(1, answer));
        end = answer == 'Y';
        break;
      }
    }
  }
  if (end) {
    EndAllBatches();
    report_.SetInterrupted();
  }
  return end;
}

void Interpreter::Shift() {
  for (auto it = frames_.rbegin(); it != frames_.rend(); ++it)
    if (!it->forLoop) {
      ++it->args.shift;
      return;
    }
}

}  // namespace ql
