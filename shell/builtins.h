// The interpreter's built-in commands, grouped by what they act on. Each
// takes the text after its name, delimiter included ("echo." gets ".").
#pragma once

#include <span>
#include <string_view>

#include "shell/interpreter.h"

namespace ql {

using BuiltinFn = void (*)(CommandContext& ctx, std::string_view args);

// What every command says of a drive letter that names no drive.
inline constexpr std::string_view kNoSuchDriveMessage = "Invalid drive";

enum class BuiltinKind {
  Internal,  // a command of the interpreter itself (COPY, FOR)
  Program,   // a DOS program every DOS 5/6 machine has (XCOPY), found as a program is
};

struct Builtin {
  std::string_view name;  // upper case
  BuiltinFn run;
  std::string_view help;  // what "/?" shows, lines split at "\n"
  BuiltinKind kind = BuiltinKind::Internal;
};

// Every command the interpreter knows by name, internal commands and the
// built-in DOS programs, sorted by name: the one list that also tells a
// checker which command words are known.
std::span<const Builtin> AllBuiltins();
// An internal command by upper-case name; nullptr when there is none.
const Builtin* FindBuiltin(std::string_view name);
// A built-in DOS program by upper-case base name ("XCOPY"); nullptr when none.
const Builtin* FindBuiltinProgram(std::string_view name);
// Whether the arguments ask for help: "/?" as the first word.
bool AsksForHelp(std::string_view args);
void ShowHelp(const Builtin& command, Output& out);

// Flow (builtins_flow.cpp)
void CmdEcho(CommandContext& ctx, std::string_view args);
void CmdRem(CommandContext& ctx, std::string_view args);
void CmdGoto(CommandContext& ctx, std::string_view args);
void CmdIf(CommandContext& ctx, std::string_view args);
void CmdShift(CommandContext& ctx, std::string_view args);
void CmdCall(CommandContext& ctx, std::string_view args);
void CmdPause(CommandContext& ctx, std::string_view args);
void CmdCls(CommandContext& ctx, std::string_view args);
void CmdExit(CommandContext& ctx, std::string_view args);
void CmdFor(CommandContext& ctx, std::string_view args);
// The stand-in for ask.exe: prints its text, reads one key; ERRORLEVEL 1 for
// Y or y, else 0.
void RunAsk(CommandContext& ctx, std::string_view args);

// Environment (builtins_env.cpp)
void CmdSet(CommandContext& ctx, std::string_view args);
void CmdPath(CommandContext& ctx, std::string_view args);

// Drives and directories (builtins_directories.cpp)
void ChangeDrive(CommandContext& ctx, char letter);
void CmdCd(CommandContext& ctx, std::string_view args);
void CmdMd(CommandContext& ctx, std::string_view args);
void CmdRd(CommandContext& ctx, std::string_view args);

// Files (builtins_files.cpp)
void CmdDel(CommandContext& ctx, std::string_view args);
void CmdCopy(CommandContext& ctx, std::string_view args);
void CmdRen(CommandContext& ctx, std::string_view args);
void CmdType(CommandContext& ctx, std::string_view args);

// The machine (builtins_system.cpp)
void CmdVer(CommandContext& ctx, std::string_view args);
void CmdVol(CommandContext& ctx, std::string_view args);
// " Volume in drive A is QLDISK1" or " Volume in drive C has no label", as
// DIR and VOL start.
std::string VolumeLine(const DosMachine& dos, int drive);
void CmdPrompt(CommandContext& ctx, std::string_view args);
void CmdBreak(CommandContext& ctx, std::string_view args);
void CmdVerify(CommandContext& ctx, std::string_view args);
void CmdTruename(CommandContext& ctx, std::string_view args);
void CmdDate(CommandContext& ctx, std::string_view args);
void CmdTime(CommandContext& ctx, std::string_view args);
void CmdLoadHigh(CommandContext& ctx, std::string_view args);
void CmdCtty(CommandContext& ctx, std::string_view args);
void CmdChcp(CommandContext& ctx, std::string_view args);
// A PROMPT text with its $ codes replaced ("$p$g" gives "C:\EMTEX>").
std::string ExpandPrompt(std::string_view text, const DosMachine& dos);

// The DOS programs built in (builtins_programs.cpp, builtins_attrib.cpp,
// builtins_choice.cpp)
void RunXcopy(CommandContext& ctx, std::string_view args);
void RunMove(CommandContext& ctx, std::string_view args);
void RunDeltree(CommandContext& ctx, std::string_view args);
void RunAttrib(CommandContext& ctx, std::string_view args);
void RunChoice(CommandContext& ctx, std::string_view args);

// Listing (builtins_listing.cpp)
void CmdDir(CommandContext& ctx, std::string_view args);

}  // namespace ql
