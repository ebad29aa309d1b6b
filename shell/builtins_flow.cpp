// ECHO, REM, GOTO, IF, FOR, SHIFT, CALL, PAUSE, CLS, EXIT and the ASK stand-in.
#include <unistd.h>

#include <cstdlib>

#include "dos/dos_name.h"
#include "dos/dos_path.h"
#include "shell/builtins.h"
#include "shell/command_line.h"
#include "shell/devices.h"
#include "shell/if_condition.h"

namespace ql {

namespace {

bool Exists(const DosMachine& dos, const std::string& path) {
  // A device is in every directory there is: "IF EXIST DIR\NUL" tests DIR.
  if (IsDosDeviceName(path)) return DeviceAt(dos, path) != DosDevice::None;
  // Hidden and system files count, as DOS's search for IF EXIST finds them.
  return !dos.Find(path, kAttrReadOnly | kAttrHidden | kAttrSystem).empty();
}

}  // namespace

void CmdEcho(CommandContext& ctx, std::string_view args) {
  if (!args.empty() && args[0] == '.') {
    ctx.out.Line(args.substr(1));
    return;
  }
  if (Trim(args).empty()) {
    ctx.out.Line(ctx.shell.echo() ? "ECHO is on" : "ECHO is off");
    return;
  }
  const std::string_view text = args.substr(1);  // the delimiter after ECHO
  const std::string word = DosUpper(Trim(text));
  if (word == "ON") {
    ctx.shell.setEcho(true);
  } else if (word == "OFF") {
    ctx.shell.setEcho(false);
  } else {
    ctx.out.Line(text);
  }
}

void CmdRem(CommandContext&, std::string_view) {}

void CmdGoto(CommandContext& ctx, std::string_view args) {
  ctx.shell.Goto(args, ctx.err);
}

void CmdIf(CommandContext& ctx, std::string_view args) {
  const IfCondition parsed = ParseIfCondition(args);
  if (!parsed.valid) {
    ctx.err.Line("Syntax error");
    return;
  }
  bool condition = false;
  switch (parsed.kind) {
    case IfCondition::Kind::ErrorLevel:
      condition = ctx.shell.errorLevel() >= std::atoi(parsed.left.substr(0, 4).c_str());
      break;
    case IfCondition::Kind::Exist:
      condition = Exists(ctx.dos, parsed.left);
      break;
    case IfCondition::Kind::Strings:
      condition = parsed.left == parsed.right;  // exactly: case counts
      break;
  }
  if (condition != parsed.negate) ctx.shell.RunBody(parsed.command, ctx, false);
}

namespace {

// The word at the start of text (after delimiters), taken off it.
bool TakeKeyword(std::string_view& text, std::string_view keyword) {
  text = SkipDosDelimiters(text);
  if (text.size() < keyword.size() || DosUpper(text.substr(0, keyword.size())) != keyword)
    return false;
  text.remove_prefix(keyword.size());
  return true;
}

// Every "%V" of the command (V exactly, case and all) becomes the item.
std::string ReplaceForVariable(std::string_view command, char variable, std::string_view item) {
  std::string out;
  for (std::size_t i = 0; i < command.size(); ++i) {
    if (command[i] == '%' && i + 1 < command.size() && command[i + 1] == variable) {
      out += item;
      ++i;
    } else {
      out += command[i];
    }
  }
  return out;
}

}  // namespace

// FOR %V IN (set) DO command. In a batch, "%%V" has become "%V" by now.
void CmdFor(CommandContext& ctx, std::string_view args) {
  std::string_view rest = SkipDosDelimiters(args);
  if (rest.size() < 3 || rest[0] != '%' || IsDosDelimiter(rest[1]) || rest[1] == '%' ||
      !IsDosDelimiter(rest[2])) {
    ctx.err.Line("Syntax error");
    return;
  }
  const char variable = rest[1];
  rest.remove_prefix(2);
  if (!TakeKeyword(rest, "IN")) {
    ctx.err.Line("Syntax error");
    return;
  }
  rest = SkipDosDelimiters(rest);
  const std::size_t close = rest.find(')');
  if (rest.empty() || rest[0] != '(' || close == std::string_view::npos) {
    ctx.err.Line("Syntax error");
    return;
  }
  const std::string_view set = rest.substr(1, close - 1);
  rest.remove_prefix(close + 1);
  if (!TakeKeyword(rest, "DO") || rest.empty() || !IsDosDelimiter(rest[0]) ||
      Trim(rest.substr(1)).empty()) {
    ctx.err.Line("Syntax error");
    return;
  }
  const std::string_view command = TrimLeft(rest.substr(1));
  std::string_view word = command;
  while (!word.empty() && (word[0] == '@' || IsDosDelimiter(word[0]))) word.remove_prefix(1);
  if (ctx.shell.RunningForCommand() || BuiltinWord(word).name == "FOR") {
    ctx.err.Line("FOR cannot be nested.");
    return;
  }
  std::vector<std::string> commands;
  // Its items are split as a batch's arguments are: at delimiters only.
  for (const std::string& item : SplitBatchArguments(set)) {
    if (!HasDosWildcard(item)) {
      commands.push_back(ReplaceForVariable(command, variable, item));
      continue;
    }
    // Matching files in the directory's order (by name), with the item's
    // own path in front, as written.
    const std::string dir = SplitDosPath(item).dir;
    for (const DosEntry& entry : ctx.dos.Find(item, kAttrReadOnly))
      commands.push_back(ReplaceForVariable(command, variable, dir + entry.name));
  }
  if (!commands.empty()) ctx.shell.StartFor(std::move(commands));
}

void CmdShift(CommandContext& ctx, std::string_view) {
  ctx.shell.Shift();
}

void CmdCall(CommandContext& ctx, std::string_view args) {
  if (Trim(args).empty()) return;
  ctx.shell.RunBody(args, ctx, true);
}

void CmdPause(CommandContext& ctx, std::string_view) {
  static constexpr char kPrompt[] = "Press any key to continue . . .";
  ctx.out.Write(kPrompt);
  if (ReadKey(ctx.in, &ctx.out, kPrompt) == kBreakKey) {
    ctx.out.Write("^C\r\n");
    ctx.shell.Break();
    return;
  }
  ctx.out.Write("\r\n");
}

void CmdCls(CommandContext& ctx, std::string_view) {
  // Only a terminal is cleared; a file, a captured output or a terminal
  // that gets plain lines gets nothing.
  if (ctx.out.terminal() && !ctx.out.plain()) ctx.out.WriteRaw("\x1b[H\x1b[2J");
}

void CmdExit(CommandContext& ctx, std::string_view) {
  ctx.shell.RequestExit();
}

void RunAsk(CommandContext& ctx, std::string_view args) {
  const std::string_view prompt = args.empty() ? args : args.substr(1);
  ctx.out.Write(prompt);
  const auto key = ReadKey(ctx.in, &ctx.out, prompt);
  if (key == kBreakKey) {
    ctx.out.Write("^C\r\n");
    ctx.shell.setErrorLevel(0);
    ctx.shell.Break();
    return;
  }
  if (key && static_cast<unsigned char>(*key) >= 32 && *key != 127)
    ctx.out.Write(std::string_view(&*key, 1));
  ctx.out.Write("\r\n");
  ctx.shell.setErrorLevel(key && (*key == 'y' || *key == 'Y') ? 1 : 0);
}

}  // namespace ql
