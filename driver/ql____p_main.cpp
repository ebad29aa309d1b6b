// ql____p: the installer program that the install batch starts.
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "cli/program_start.h"
#include "dos/chain_handoff.h"
#include "dos/host_dos.h"
#include "driver/run.h"
#include "host/held_signals.h"
#include "host/process.h"
#include "image/fat_image.h"
#include "media/fatal_exit.h"
#include "ql____p_info.h"
#include "term/frame_file.h"
#include "term/headless_display.h"
#include "term/line_display.h"
#include "term/terminal_display.h"

int main(int argc, char** argv) {
  ql::ProgramStart start(ql::ThisProgram(), {});
  bool plain = ql::PlainAsked();
  start.parser().Add("--plain", false, [&plain](const std::string&) {
    plain = true;
    setenv("QLSETUP_PLAIN", "1", 1);  // for the programs the menu runs too
    return std::string();
  });
  if (const std::optional<int> code = start.Parse(argc, argv)) return *code;
  const ql::ParsedArguments& line = start.line();
  const ql::DriveOptions& drives = start.drives();

  std::string error;
  std::unique_ptr<ql::HostDos> dos =
      ql::CreateHostDos(environ, error, ql::DestinationDrives(line.operands));
  if (!dos) {
    std::fprintf(stderr, "ql____p: %s\n", drives.NameOptions(error).c_str());
    return 2;
  }

  // Keys from a terminal mean a person: the screen goes to that terminal
  // even when standard output is redirected. A terminal whose type cannot
  // move the cursor gets the screens as lines, as --plain asks.
  const bool headless = !isatty(STDIN_FILENO) && !plain;
  std::unique_ptr<ql::Display> display;
  ql::LineDisplay* lines = nullptr;
  if (!headless && !plain) {
    bool cannotAddress = false;
    display = ql::OpenTerminalDisplay(error, &cannotAddress);
    if (!display && !cannotAddress) {
      std::fprintf(stderr, "ql____p: %s\n", error.c_str());
      return 2;
    }
    plain = !display;
  }
  if (plain) {
    auto lineDisplay =
        std::make_unique<ql::LineDisplay>(STDIN_FILENO, ql::PlainOutput(), ql::Utf8Locale());
    lines = lineDisplay.get();
    display = std::move(lineDisplay);
  } else if (headless) {
    display = std::make_unique<ql::HeadlessDisplay>(STDIN_FILENO);
  }

  ql::Console console(display.get());
  if (lines) console.AddFrameListener(lines);
  std::unique_ptr<ql::FrameLog> frames;
  if (const char* path = std::getenv(ql::handoff::kScreen); path && *path) {
    frames = std::make_unique<ql::FrameLog>(path);
    console.AddFrameListener(frames.get());
  }

  ql::RunContext ctx(console, *dos);
  int code = 2;
  try {
    ql::RunInstaller(ctx, line.operands);
  } catch (const ql::ProgramExit& exit) {
    code = exit.code;
  }
  console.Finish();
  display.reset();  // gives the terminal back before the process ends
  const std::string failure = ql::FailureLine(ctx);
  if (!failure.empty()) {
    // Without a screen to read it on, the message goes where errors go; the
    // command interpreter that started us may ask for it in a file.
    if (headless || (plain && !isatty(STDIN_FILENO))) std::fprintf(stderr, "%s\n", failure.c_str());
    if (const char* path = std::getenv(ql::handoff::kFailureFile); path && *path) {
      if (std::FILE* file = std::fopen(path, "w")) {
        // With what the host said about it, which the screen has no room for.
        std::fputs(ql::handoff::FailureFileText(failure, ctx.failureCause).c_str(), file);
        std::fclose(file);
      }
    }
  }
  // A destination image gets the run's changes unless it failed; a
  // termination during the write-back leaves it as it was, and ends the run.
  if (code != 2) {
    bool written = false;
    int signal = 0;
    {
      ql::HeldTerminations held;
      written = dos->machine().CommitImages(error);
      signal = held.Take();
    }
    if (!written) std::fprintf(stderr, "ql____p: %s\n", error.c_str());
    if (signal != 0) {
      dos.reset();  // the images' private folders go first
      std::signal(signal, SIG_DFL);
      raise(signal);
      return 128 + signal;
    }
    if (!written) return 2;
  }
  if (const std::string note = dos->machine().FailedImagesNote(); code == 2 && !note.empty())
    std::fprintf(stderr, "ql____p: %s\n", note.c_str());
  return code;
}
