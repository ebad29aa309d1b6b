#include "shell/builtins.h"

namespace ql {

namespace {

constexpr Builtin kBuiltins[] = {
    {"CALL", CmdCall}, {"CD", CmdCd},     {"CHDIR", CmdCd},    {"CLS", CmdCls},
    {"COPY", CmdCopy}, {"DEL", CmdDel},   {"DIR", CmdDir},     {"ECHO", CmdEcho},
    {"ERASE", CmdDel}, {"EXIT", CmdExit}, {"GOTO", CmdGoto},   {"IF", CmdIf},
    {"MD", CmdMd},     {"MKDIR", CmdMd},  {"PATH", CmdPath},   {"PAUSE", CmdPause},
    {"RD", CmdRd},     {"REM", CmdRem},   {"REN", CmdRen},     {"RENAME", CmdRen},
    {"RMDIR", CmdRd},  {"SET", CmdSet},   {"SHIFT", CmdShift}, {"TYPE", CmdType},
};

}  // namespace

const Builtin* FindBuiltin(std::string_view name) {
  for (const Builtin& b : kBuiltins)
    if (b.name == name) return &b;
  return nullptr;
}

}  // namespace ql
