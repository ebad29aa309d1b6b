// qlcmd: the DOS command interpreter on the host.
//   qlcmd /c COMMAND LINE    runs one command line, exits with its ERRORLEVEL
//   qlcmd BATCH [ARGS]       runs a batch file (a DOS path)
//   qlcmd                    reads command lines from standard input
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "platform/dos_name.h"
#include "shell/command_line.h"
#include "shell/host_process.h"
#include "shell/output.h"
#include "shell/session.h"

namespace {

// A prompt session: lines typed at "C:\>", read byte by byte so nothing
// meant for a program the line starts is taken from the input.
int Interactive(ql::Session& session) {
  ql::Interpreter& shell = *session.shell;
  const bool terminal = isatty(STDIN_FILENO);
  for (;;) {
    if (terminal) shell.console().Write(shell.Prompt());
    std::string line;
    char c;
    ssize_t n = 0;
    while ((n = read(STDIN_FILENO, &c, 1)) == 1 && c != '\n')
      if (c != '\r') line += c;
    if (n != 1 && line.empty()) break;
    shell.RunCommandLine(line);
    if (shell.exitRequested()) break;
    if (terminal) shell.console().Write("\r\n");
  }
  return shell.errorLevel();
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  ql::Session session;
  std::string error, warning;
  if (!ql::OpenSession(environ, session, error, warning)) {
    std::fprintf(stderr, "qlcmd: %s\n", error.c_str());
    return 2;
  }
  if (!warning.empty()) std::fprintf(stderr, "qlcmd: %s\n", warning.c_str());
  ql::Interpreter& shell = *session.shell;

  int code = 0;
  try {
    if (argc < 2) {
      code = Interactive(session);
    } else if (ql::DosUpper(argv[1]) == "/C") {
      std::string line;
      for (int i = 2; i < argc; ++i) {
        if (i > 2) line += ' ';
        line += argv[i];
      }
      code = shell.RunCommandLine(line);
    } else {
      std::vector<std::string> args(argv + 2, argv + argc);
      if (!shell.StartBatchFile(argv[1], args)) {
        std::fprintf(stderr, "qlcmd: %s: batch file not found\n", argv[1]);
        return 1;
      }
      code = shell.RunUntilIdle();
    }
  } catch (const ql::SessionSignalled& ended) {
    return ql::EndBySignal(ended.signal);
  }
  ql::SaveStateForParent(session);
  return code;
}
