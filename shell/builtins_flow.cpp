// ECHO, REM, GOTO, IF, FOR, SHIFT, CALL, PAUSE, CLS, EXIT and the ASK stand-in.
#include <unistd.h>

#include <cstdlib>

#include "dos/dos_name.h"
#include "dos/dos_path.h"
#include "shell/builtins.h"
#include "shell/command_line.h"
#include "shell/devices.h"

namespace ql {

namespace {

// The next word of an IF condition, up to a delimiter.
std::string NextWord(std::string_view& text) {
  std::size_t i = 0;
  while (i < text.size() && IsDosDelimiter(text[i])) ++i;
  std::size_t end = i;
  while (end < text.size() && !IsDosDelimiter(text[end])) ++end;
  std::string word(text.substr(i, end - i));
  text.remove_prefix(end);
  return word;
}

// FOR's set: items split at blanks, commas, semicolons and "=".
std::vector<std::string> SplitItems(std::string_view set) {
  std::vector<std::string> items;
  std::size_t i = 0;
  while (i < set.size()) {
    while (i < set.size() && IsDosDelimiter(set[i])) ++i;
    std::size_t end = i;
    while (end < set.size() && !IsDosDelimiter(set[end])) ++end;
    if (end > i) items.emplace_back(set.substr(i, end - i));
    i = end;
  }
  return items;
}

std::string_view SkipDelimiters(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsDosDelimiter(text[i])) ++i;
  return text.substr(i);
}

bool Exists(const DosMachine& dos, const std::string& path) {
  // A device is in every directory there is: "IF EXIST DIR\NUL" tests DIR.
  if (IsDosDeviceName(path)) return DeviceAt(dos, path) != DosDevice::None;
  return !dos.Find(path, kAttrReadOnly).empty();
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
  std::string_view rest = SkipDelimiters(args);
  if (!rest.empty() && rest[0] == ':') rest.remove_prefix(1);
  ctx.shell.Goto(NextWord(rest), ctx.out);
}

void CmdIf(CommandContext& ctx, std::string_view args) {
  std::string_view rest = args;
  std::string word = NextWord(rest);
  bool negate = false;
  if (DosUpper(word) == "NOT") {
    negate = true;
    word = NextWord(rest);
  }
  bool condition = false;
  const std::string upper = DosUpper(word);
  if (upper == "ERRORLEVEL") {
    const std::string number = NextWord(rest);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
      ctx.out.Line("Syntax error");
      return;
    }
    condition = ctx.shell.errorLevel() >= std::atoi(number.substr(0, 4).c_str());
  } else if (upper == "EXIST") {
    const std::string file = NextWord(rest);
    if (file.empty()) {
      ctx.out.Line("Syntax error");
      return;
    }
    condition = Exists(ctx.dos, file);
  } else {
    // string==string: the words on either side of "==", delimiters around
    // it allowed, compared exactly.
    rest = args;
    std::string_view s = SkipDelimiters(rest);
    if (negate) {
      NextWord(s);
      s = SkipDelimiters(s);
    }
    std::size_t end = 0;
    while (end < s.size() && !IsDosDelimiter(s[end])) ++end;
    const std::string left(s.substr(0, end));
    s.remove_prefix(end);
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (left.empty() || s.substr(i, 2) != "==") {
      ctx.out.Line("Syntax error");
      return;
    }
    s.remove_prefix(i + 2);
    s = SkipDelimiters(s);
    std::size_t rightEnd = 0;
    while (rightEnd < s.size() && !IsDosDelimiter(s[rightEnd])) ++rightEnd;
    const std::string right(s.substr(0, rightEnd));
    s.remove_prefix(rightEnd);
    condition = left == right;
    rest = s;
  }
  if (Trim(rest).empty()) {
    ctx.out.Line("Syntax error");
    return;
  }
  if (condition != negate) ctx.shell.RunBody(rest, ctx, false);
}

namespace {

// The word at the start of text (after delimiters), taken off it.
bool TakeKeyword(std::string_view& text, std::string_view keyword) {
  text = SkipDelimiters(text);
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
  std::string_view rest = SkipDelimiters(args);
  if (rest.size() < 3 || rest[0] != '%' || IsDosDelimiter(rest[1]) || rest[1] == '%' ||
      !IsDosDelimiter(rest[2])) {
    ctx.out.Line("Syntax error");
    return;
  }
  const char variable = rest[1];
  rest.remove_prefix(2);
  if (!TakeKeyword(rest, "IN")) {
    ctx.out.Line("Syntax error");
    return;
  }
  rest = SkipDelimiters(rest);
  const std::size_t close = rest.find(')');
  if (rest.empty() || rest[0] != '(' || close == std::string_view::npos) {
    ctx.out.Line("Syntax error");
    return;
  }
  const std::string_view set = rest.substr(1, close - 1);
  rest.remove_prefix(close + 1);
  if (!TakeKeyword(rest, "DO") || rest.empty() || !IsDosDelimiter(rest[0]) ||
      Trim(rest.substr(1)).empty()) {
    ctx.out.Line("Syntax error");
    return;
  }
  const std::string_view command = TrimLeft(rest.substr(1));
  std::string_view word = command;
  while (!word.empty() && (word[0] == '@' || IsDosDelimiter(word[0]))) word.remove_prefix(1);
  if (ctx.shell.RunningForCommand() || BuiltinWord(word).name == "FOR") {
    ctx.out.Line("FOR cannot be nested.");
    return;
  }
  std::vector<std::string> commands;
  for (const std::string& item : SplitItems(set)) {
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
