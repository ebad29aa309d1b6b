// Drive changes, CD, MD and RD.
#include "shell/builtins.h"
#include "shell/command_line.h"

namespace ql {

namespace {

std::string OneArgument(std::string_view args) {
  const auto words = SplitArguments(args);
  return words.empty() ? std::string() : words.front();
}

std::string DriveDirectory(const DosMachine& dos, int drive) {
  return std::string(1, static_cast<char>('A' + drive)) + ":\\" + dos.CurrentDirectory(drive);
}

}  // namespace

void ChangeDrive(CommandContext& ctx, char letter) {
  const int drive = letter - 'A';
  if (!ctx.dos.DriveExists(drive)) {
    ctx.err.Line(kNoSuchDriveMessage);
    return;
  }
  ctx.dos.SelectDrive(drive);
}

void CmdCd(CommandContext& ctx, std::string_view args) {
  const std::string path = OneArgument(args);
  if (path.empty()) {
    ctx.out.Line(DriveDirectory(ctx.dos, ctx.dos.CurrentDrive()));
    return;
  }
  if (const char letter = DriveChangeLetter(path)) {
    if (!ctx.dos.DriveExists(letter - 'A'))
      ctx.err.Line(kNoSuchDriveMessage);
    else
      ctx.out.Line(DriveDirectory(ctx.dos, letter - 'A'));
    return;
  }
  if (ctx.dos.ChangeDirectory(path) != 0) ctx.err.Line("Invalid directory");
}

void CmdMd(CommandContext& ctx, std::string_view args) {
  const std::string path = OneArgument(args);
  if (path.empty()) {
    ctx.err.Line("Required parameter missing");
    return;
  }
  if (ctx.dos.MakeDirectory(path) != 0) ctx.err.Line("Unable to create directory");
}

void CmdRd(CommandContext& ctx, std::string_view args) {
  const std::string path = OneArgument(args);
  if (path.empty()) {
    ctx.err.Line("Required parameter missing");
    return;
  }
  if (ctx.dos.RemoveDirectory(path) != 0) {
    ctx.err.Line("Invalid path, not directory,");
    ctx.err.Line("or directory not empty");
  }
}

}  // namespace ql
