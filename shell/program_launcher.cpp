#include "shell/program_launcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "dos/chain_handoff.h"
#include "dos/work_area.h"
#include "host/temp_folder.h"
#include "shell/archive_unpack.h"
#include "shell/builtins.h"
#include "shell/command_line.h"
#include "shell/devices.h"
#include "shell/host_process.h"

namespace ql {

namespace fs = std::filesystem;

ProgramInput::ProgramInput(const CommandContext& ctx) : fd_(ctx.in) {
  if (ctx.in != ctx.shell.keyboard() || isatty(ctx.in)) return;
  owned_ = true;
  fd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd_ >= 0) return;
  // No /dev/null: a pipe whose writing end is closed reads as its end too.
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) == 0) {
    close(ends[1]);
    fd_ = ends[0];
  }
}

ProgramInput::~ProgramInput() {
  if (owned_ && fd_ >= 0) close(fd_);
}

std::vector<std::string> SessionEnvironment(const DosMachine& dos) {
  std::vector<std::string> env = dos.ChildEnvironment();
  RemoveEnvEntry(env, handoff::kStateFile);
  return env;
}

namespace {

// For a mapped host program: an argument that names a DOS file or directory
// (or a path on a drive) becomes its host path; switches stay as they are.
std::string TranslateArgument(const DosMachine& dos, const std::string& arg) {
  if (arg.empty() || arg[0] == '-' || arg[0] == '/') return arg;
  // NUL in any directory is the host's null device; no file is made of it.
  if (DeviceAt(dos, arg) == DosDevice::Nul) return "/dev/null";
  const auto resolved = dos.Resolve(arg);
  if (!resolved) return arg;
  if (resolved->exists || arg.find_first_of("\\:") != std::string::npos) return resolved->hostPath;
  return arg;
}

void ReportCannotStart(CommandContext& ctx, const std::string& word, const std::string& why) {
  ctx.err.Line("Cannot run " + word + ": " + why);
  ctx.shell.report().AddFailure("cannot run " + word + ": " + why);
  ctx.shell.setErrorLevel(kCannotStartLevel);
  ctx.shell.HoldNextLine();
}

// The installer's failure message, which it leaves in a file for us.
std::string ReadFailure(const std::string& file) {
  std::string text;
  if (std::FILE* in = std::fopen(file.c_str(), "r")) {
    char line[512];
    if (std::fgets(line, sizeof line, in)) text = line;
    std::fclose(in);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

void LaunchProgram(CommandContext& ctx, const ProgramEntry& entry, const std::string& word,
                   std::string_view rest) {
  if (entry.kind == ProgramKind::Ask) {
    RunAsk(ctx, rest);
    return;
  }
  const auto host = FindHostProgram(entry.host, ctx.dos.HostPath());
  if (!host) {
    ReportCannotStart(ctx, word, "the host program " + entry.host + " is not installed");
    return;
  }
  if (entry.kind == ProgramKind::Arj || entry.kind == ProgramKind::Unzip) {
    const int level = RunArchiveCommand(ctx, entry.kind, *host, rest);
    ctx.shell.setErrorLevel(level);
    // Also an archive that could not even be found or started.
    if (level != 0) ctx.shell.HoldNextLine();
    return;
  }

  // The state comes back through a file in the chain's own folder on a
  // drive; with no drive to keep it (all of them write-protected) through a
  // folder of the host's temporary directory, so that an installer that
  // could not write the destination still says why.
  std::string error;
  WorkArea* area = ctx.dos.AnyWorkArea(error);
  const WorkFolder temp(area ? area->NewFolder(error) : MakeTemporaryFolder("qlsetup"));
  ProcessSpec process;
  process.argv.push_back(*host);
  // A batch's words are the installer's arguments, never its options: no DOS
  // program may move a drive with --drive.
  if (entry.kind == ProgramKind::Installer) process.argv.push_back("--");
  for (std::string& arg : SplitArguments(rest))
    process.argv.push_back(entry.kind == ProgramKind::Host ? TranslateArgument(ctx.dos, arg) : arg);
  process.env = SessionEnvironment(ctx.dos);
  const std::string stateFile = temp.ok() ? temp.path() + "/state" : std::string();
  if (temp.ok()) process.env.push_back(std::string(handoff::kStateFile) + "=" + stateFile);
  const std::string failureFile = temp.ok() ? temp.path() + "/failure" : std::string();
  if (temp.ok() && entry.kind == ProgramKind::Installer)
    process.env.push_back(std::string(handoff::kFailureFile) + "=" + failureFile);
  process.cwd = ctx.dos.ChildWorkingDirectory();
  // The installer reads the session's keys; any other program never does.
  const ProgramInput input(ctx);
  const bool keyboard = ctx.in == ctx.shell.keyboard() && ctx.shell.installerKeys() >= 0;
  process.in = entry.kind == ProgramKind::Installer
                   ? (keyboard ? ctx.shell.installerKeys() : ctx.in)
                   : input.fd();
  process.out = ctx.out.fd();
  const HostResult result = RunHostProcess(process);
  if (!result.started) {
    ReportCannotStart(ctx, word, result.error);
    return;
  }
  std::error_code ec;
  if (temp.ok() && fs::exists(stateFile, ec)) ctx.dos.LoadState(stateFile);
  if (temp.ok() && entry.kind == ProgramKind::Installer && fs::exists(failureFile, ec))
    ctx.shell.report().AddFailure(ReadFailure(failureFile));
  if (result.signal != 0) {
    ctx.err.Line(word + " was ended by signal " + std::to_string(result.signal));
    ctx.shell.setErrorLevel(128 + result.signal);
  } else {
    ctx.shell.setErrorLevel(result.exitCode);
  }
  if (result.interrupted) ctx.shell.Break();
}

}  // namespace ql
