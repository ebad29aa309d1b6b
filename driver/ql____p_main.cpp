// ql____p: the installer program that the install batch starts.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "driver/run.h"
#include "platform/frame_log.h"
#include "platform/headless_display.h"
#include "platform/host_dos.h"
#include "platform/terminal_display.h"

int main(int argc, char** argv) {
  // A full disk or a file size limit must come back as a failed write.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);

  std::string error;
  std::unique_ptr<ql::Dos> dos = ql::CreateHostDos(environ, error);
  if (!dos) {
    std::fprintf(stderr, "ql____p: %s\n", error.c_str());
    return 2;
  }

  std::unique_ptr<ql::Display> display;
  if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
    display = ql::OpenTerminalDisplay(error);
    if (!display) {
      std::fprintf(stderr, "ql____p: %s\n", error.c_str());
      return 2;
    }
  } else {
    display = std::make_unique<ql::HeadlessDisplay>(STDIN_FILENO);
  }

  ql::Console console(display.get());
  std::unique_ptr<ql::FrameLog> frames;
  if (const char* path = std::getenv("QLSETUP_SCREEN"); path && *path) {
    frames = std::make_unique<ql::FrameLog>(path);
    console.AddFrameListener(frames.get());
  }

  ql::RunContext ctx(console, *dos);
  int code = 2;
  try {
    ql::RunInstaller(ctx, std::vector<std::string>(argv + 1, argv + argc));
  } catch (const ql::ProgramExit& exit) {
    code = exit.code;
  }
  console.Finish();
  display.reset();  // gives the terminal back before the process ends
  return code;
}
