// SET and PATH.
#include "dos/dos_name.h"
#include "shell/builtins.h"
#include "shell/command_line.h"

namespace ql {

namespace {

// The host session keeps these: they map drives, hand state between
// programs and name the interpreter, and a DOS batch must not change what
// the host runs or where a drive lies.
// Nor may it choose what the host's loader and C library read: host
// programs start in the DOS current directory, so a library on the disk
// would run.
bool KeptByHost(const std::string& name) {
  static constexpr const char* kLoader[] = {"GCONV_PATH",  "LOCPATH",     "NLSPATH", "HOSTALIASES",
                                            "RES_OPTIONS", "LOCALDOMAIN", "TZDIR",   "GETCONF_DIR"};
  if (name == "COMSPEC" || name.starts_with("QLSETUP_") || name.starts_with("LD_") ||
      name.starts_with("MALLOC_") || name.starts_with("GLIBC_"))
    return true;
  for (const char* kept : kLoader)
    if (name == kept) return true;
  return false;
}

}  // namespace

void CmdSet(CommandContext& ctx, std::string_view args) {
  const std::string_view text = TrimLeft(args);
  if (text.empty()) {
    for (const auto& [name, value] : ctx.dos.Environment()) ctx.out.Line(name + "=" + value);
    return;
  }
  const std::size_t eq = text.find('=');
  if (eq == std::string_view::npos || eq == 0) {
    ctx.err.Line("Syntax error");
    return;
  }
  const std::string name = DosUpper(text.substr(0, eq));
  const std::string value(text.substr(eq + 1));
  if (KeptByHost(name)) {
    ctx.err.Line(name + " is kept by the host session and was not changed");
    return;
  }
  if (value.empty())
    ctx.dos.SetEnv(name, std::nullopt);
  else
    ctx.dos.SetEnv(name, value);
}

void CmdPath(CommandContext& ctx, std::string_view args) {
  std::string_view text = args;
  while (!text.empty() && (text[0] == ' ' || text[0] == '\t' || text[0] == '='))
    text.remove_prefix(1);
  text = Trim(text);
  if (text.empty()) {
    const auto path = ctx.dos.GetEnv("PATH");
    ctx.out.Line(path && !path->empty() ? "PATH=" + *path : "No Path");
    return;
  }
  if (text == ";") {
    ctx.dos.SetEnv("PATH", std::nullopt);
    return;
  }
  ctx.dos.SetEnv("PATH", DosUpper(text));
}

}  // namespace ql
