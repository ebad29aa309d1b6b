// The interpreter's built-in commands, grouped by what they act on. Each
// takes the text after its name, delimiter included ("echo." gets ".").
#pragma once

#include <string_view>

#include "shell/interpreter.h"

namespace ql {

using BuiltinFn = void (*)(CommandContext& ctx, std::string_view args);

struct Builtin {
  std::string_view name;  // upper case
  BuiltinFn run;
};

// By upper-case name; nullptr when the word is no built-in command.
const Builtin* FindBuiltin(std::string_view name);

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

// Listing (builtins_listing.cpp)
void CmdDir(CommandContext& ctx, std::string_view args);

}  // namespace ql
