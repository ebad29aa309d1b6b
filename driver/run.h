#pragma once

#include <string>
#include <vector>

#include "media/run_context.h"

namespace ql {

// A run set up as the installer sets itself up before it reads the install
// list: the failure exit given the banner and help screen, the source drive
// made current with sourceDir formed on it (a floppy's root, made current;
// else the drive's current directory), and targetRoot. target 0: a run
// without a destination (a tool reading a disk). Source and destination on
// one drive end the run through FatalExit. Every run starts here, the
// tools' included.
void StartRun(RunContext& ctx, char source, char target);

// What StartRun gives the failure exit: banner, disk id and help screen.
// For a test that runs a step alone.
void HookFailureScreens(RunContext& ctx);

// The screen the menu is drawn over: cleared, banner and disk id, the cursor
// on row 10.
void DrawDiskScreen(RunContext& ctx);

// One run from the command line (arguments without the program name) to
// its exit code. Never returns: it ends through ExitProgram.
[[noreturn]] void RunInstaller(RunContext& ctx, const std::vector<std::string>& args);

}  // namespace ql
