// qlcmd: the DOS command interpreter on the host.
//   qlcmd /c COMMAND LINE    runs one command line, exits with its ERRORLEVEL
//   qlcmd BATCH [ARGS]       runs a batch file (a DOS path)
//   qlcmd                    reads command lines from standard input
// Options (--drive, --cwd, --help, --version) come first.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include "cli/program_start.h"
#include "dos/dos_name.h"
#include "host/process.h"
#include "qlcmd_info.h"
#include "shell/command_line.h"
#include "shell/host_process.h"
#include "shell/output.h"
#include "shell/session.h"

namespace {

// A prompt session: lines typed at "C:\>", read byte by byte so nothing
// meant for a program the line starts is taken from the input.
volatile sig_atomic_t gContinued = 0;

void NoteContinued(int) {
  gContinued = 1;
}

int Interactive(ql::Session& session) {
  ql::Interpreter& shell = *session.shell;
  const bool terminal = isatty(STDIN_FILENO);
  // After Ctrl-Z and fg the prompt is shown again: the shell's job messages
  // have taken its place.
  if (terminal) {
    struct sigaction onContinue {};
    onContinue.sa_handler = NoteContinued;  // no SA_RESTART: the read returns
    sigemptyset(&onContinue.sa_mask);
    sigaction(SIGCONT, &onContinue, nullptr);
  }
  for (;;) {
    if (terminal) shell.console().Write(shell.Prompt());
    std::string line;
    char c;
    ssize_t n = 0;
    for (;;) {
      n = read(STDIN_FILENO, &c, 1);
      if (n < 0 && errno == EINTR) {
        if (gContinued) shell.console().Write(shell.Prompt() + line);
        gContinued = 0;
        continue;
      }
      if (n != 1 || c == '\n') break;
      if (c != '\r') line += c;
    }
    if (n != 1 && line.empty()) break;
    shell.RunCommandLine(line);
    if (shell.exitRequested()) break;
    if (terminal) shell.console().Write("\r\n");
  }
  return shell.errorLevel();
}

}  // namespace

int main(int argc, char** argv) {
  ql::ProgramStart start(ql::ThisProgram(), {});
  if (const std::optional<int> code = start.Parse(argc, argv)) return *code;
  const ql::ParsedArguments& line = start.line();
  const ql::DriveOptions& drives = start.drives();
  const std::vector<std::string>& args = line.operands;

  ql::Session session;
  std::string error, warning;
  if (!ql::OpenSession(environ, session, error, warning)) {
    std::fprintf(stderr, "qlcmd: %s\n", drives.NameOptions(error).c_str());
    return 2;
  }
  if (!warning.empty()) std::fprintf(stderr, "qlcmd: %s\n", warning.c_str());
  ql::Interpreter& shell = *session.shell;

  int code = 0;
  try {
    if (args.empty()) {
      code = Interactive(session);
    } else if (ql::DosUpper(args[0]) == "/C") {
      std::string command;
      for (size_t i = 1; i < args.size(); ++i) {
        if (i > 1) command += ' ';
        command += args[i];
      }
      code = shell.RunCommandLine(command);
    } else {
      if (!shell.StartBatchFile(args[0], {args.begin() + 1, args.end()})) {
        std::fprintf(stderr, "qlcmd: %s: batch file not found\n", args[0].c_str());
        return 1;
      }
      code = shell.RunUntilIdle();
    }
  } catch (const ql::SessionSignalled& ended) {
    session.dos->CloseWorkAreas();  // the signal ends the process before any destructor
    return ql::EndBySignal(ended.signal);
  }
  ql::SaveStateForParent(session);
  return code;
}
