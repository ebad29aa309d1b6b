#include "driver/run.h"

#include <cctype>
#include <cstdio>

#include "batch/install_batch.h"
#include "dos/dos_name.h"
#include "driver/menu.h"
#include "media/fatal_exit.h"
#include "media/prepare_destination.h"
#include "media/read_install_list.h"
#include "screen/banner.h"

namespace ql {
namespace {

char DriveLetter(const std::string& arg) {
  return DosUpper(arg.empty() ? '\0' : arg[0]);
}

void FormSourceDir(RunContext& ctx) {
  char directory[64] = {};
  ctx.dos.GetDriveDirectory(ctx.sourceLetter - 'A' + 1, directory);
  directory[sizeof directory - 1] = '\0';
  // A floppy (anything before C) is read from its root, made current.
  if (ctx.sourceLetter < 'C') {
    std::snprintf(ctx.sourceDir, sizeof ctx.sourceDir, "%c:\\", ctx.sourceLetter);
    ctx.dos.ChangeDirectory(ctx.sourceDir);
  } else if (directory[0] == '\0') {
    std::snprintf(ctx.sourceDir, sizeof ctx.sourceDir, "%c:\\", ctx.sourceLetter);
  } else {
    std::snprintf(ctx.sourceDir, sizeof ctx.sourceDir, "%c:\\%s\\", ctx.sourceLetter, directory);
  }
}

void DrawBannerAndDiskId(RunContext& ctx) {
  DrawBanner(ctx);
  DrawDiskId(ctx);
}

}  // namespace

void HookFailureScreens(RunContext& ctx) {
  ctx.onFailure.drawBanner = DrawBannerAndDiskId;
  ctx.onFailure.showHelp = ShowHelp;
}

void StartRun(RunContext& ctx, char source, char target) {
  HookFailureScreens(ctx);

  ctx.sourceLetter = source;
  ctx.dos.SelectDrive(ctx.sourceLetter - 'A');
  FormSourceDir(ctx);

  ctx.targetLetter = target;
  if (target != 0) std::snprintf(ctx.targetRoot, sizeof ctx.targetRoot, "%c:\\", ctx.targetLetter);

  if (ctx.sourceDir[0] == ctx.targetRoot[0]) {
    std::snprintf(ctx.fatalMessage, sizeof ctx.fatalMessage, "%s",
                  "qlsetup: Source and destination disk must be different");
    FatalExit(ctx, ctx.fatalMessage, 1);
  }
}

void DrawDiskScreen(RunContext& ctx) {
  ctx.console.ClearScreen();
  DrawBannerAndDiskId(ctx);
  ctx.console.MoveCursor(1, 10);
}

void RunInstaller(RunContext& ctx, const std::vector<std::string>& args) {
  ctx.console.ClearScreen();
  ctx.installList.diskId[0] = '0';
  ctx.installList.diskId[1] = '0';
  HookFailureScreens(ctx);
  // An empty argument has no first character to read a drive from: it counts
  // as missing.
  if (args.size() != 2 || args[0].empty() || args[1].empty())
    FatalExit(ctx, "qlsetup: Invalid number of arguments", 1);
  StartRun(ctx, DriveLetter(args[0]), DriveLetter(args[1]));

  ReadInstallList(ctx);

  DrawDiskScreen(ctx);

  PrepareDestination(ctx);
  OpenInstallBatch(ctx);
  RunMenu(ctx);
  FinishInstallBatch(ctx);

  ctx.dos.SelectDrive(ctx.sourceLetter - 'A');
  ctx.console.SetTextColour(7);
  ctx.dos.ExitProgram(ctx.choiceKind == ChoiceKind::Quit ? 4 : 0);
}

}  // namespace ql
