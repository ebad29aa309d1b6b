// ATTRIB and CHOICE: the DOS programs every DOS 5/6 machine has for file
// attributes and for a key in a batch, built in.
#include <filesystem>

#include "dos/dos_name.h"
#include "dos/dos_path.h"
#include "shell/builtins.h"
#include "shell/command_line.h"

namespace ql {

namespace {

// "A  SHR     C:\IO.SYS", the columns of DOS's ATTRIB.
std::string AttribLine(int attributes, const std::string& dosPath) {
  std::string line = "           ";
  if (attributes & kAttrArchive) line[0] = 'A';
  if (attributes & kAttrSystem) line[3] = 'S';
  if (attributes & kAttrHidden) line[4] = 'H';
  if (attributes & kAttrReadOnly) line[5] = 'R';
  return line + dosPath;
}

struct AttribChange {
  int set = 0;
  int clear = 0;
};

void AttribIn(CommandContext& ctx, const std::string& dir, const std::string& pattern,
              const AttribChange& change, bool recurse, bool& any, bool& failed) {
  constexpr int kMask = kAttrReadOnly | kAttrHidden | kAttrSystem;
  const std::string full = JoinDosPath(dir, pattern);
  std::vector<DosEntry> entries = ctx.dos.Find(full, kMask);
  // A directory named by itself (no wildcards) is shown and changed too.
  if (entries.empty() && !HasDosWildcard(pattern))
    for (const DosEntry& entry : ctx.dos.Find(full, kMask | kAttrDirectory))
      entries.push_back(entry);
  for (const DosEntry& entry : entries) {
    any = true;
    const auto resolved = ctx.dos.Resolve(JoinDosPath(dir, entry.name));
    const std::string shown = resolved ? resolved->dosPath : entry.name;
    if (change.set == 0 && change.clear == 0) {
      ctx.out.Line(AttribLine(entry.attributes, shown));
      continue;
    }
    const int attributes = (entry.attributes | change.set) & ~change.clear;
    const std::string parent = std::filesystem::path(entry.hostPath).parent_path().string();
    if (attributes != entry.attributes &&
        (!IsHostDirectoryWritable(parent) || WriteDosAttributes(entry.hostPath, attributes) != 0)) {
      ctx.out.Line("Access denied - " + shown);
      failed = true;
    }
  }
  if (!recurse) return;
  for (const DosEntry& sub : ctx.dos.Find(JoinDosPath(dir, "*.*"), kMask | kAttrDirectory))
    if (sub.attributes & kAttrDirectory)
      AttribIn(ctx, JoinDosPath(dir, sub.name), pattern, change, true, any, failed);
}

}  // namespace

void RunAttrib(CommandContext& ctx, std::string_view args) {
  AttribChange change;
  std::vector<std::string> names;
  bool recurse = false;
  for (const std::string& word : SplitArguments(args)) {
    const std::string upper = DosUpper(word);
    if ((upper[0] == '+' || upper[0] == '-') && upper.size() == 2 &&
        std::string_view("RAHS").find(upper[1]) != std::string_view::npos) {
      const int bit = upper[1] == 'R'   ? kAttrReadOnly
                      : upper[1] == 'A' ? kAttrArchive
                      : upper[1] == 'H' ? kAttrHidden
                                        : kAttrSystem;
      (upper[0] == '+' ? change.set : change.clear) |= bit;
      (upper[0] == '+' ? change.clear : change.set) &= ~bit;
    } else if (upper == "/S") {
      recurse = true;
    } else if (upper[0] == '/' || upper[0] == '+' || upper[0] == '-') {
      ctx.out.Line("Invalid switch - " + word);
      ctx.shell.setErrorLevel(1);
      return;
    } else {
      names.push_back(word);
    }
  }
  if (names.empty()) names.push_back("*.*");
  bool failed = false;
  for (const std::string& name : names) {
    std::string dir = SplitDosPath(name).dir, pattern = SplitDosPath(name).name;
    if (pattern.empty()) pattern = "*.*";
    bool any = false;
    AttribIn(ctx, dir, pattern, change, recurse, any, failed);
    if (!any) {
      ctx.out.Line("File not found - " + name);
      failed = true;
    }
  }
  ctx.shell.setErrorLevel(failed ? 1 : 0);
}

void RunChoice(CommandContext& ctx, std::string_view args) {
  std::string keys = "YN";
  bool showKeys = true, caseSensitive = false;
  char defaultKey = 0;
  int seconds = -1;
  std::string_view rest = args;
  for (;;) {
    while (!rest.empty() && IsDosDelimiter(rest[0])) rest.remove_prefix(1);
    if (rest.empty() || rest[0] != '/') break;
    std::size_t end = 1;
    // "/T:N,10" keeps its comma.
    while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t' && rest[end] != '/') ++end;
    const std::string sw(rest.substr(0, end));
    rest.remove_prefix(end);
    const std::string upper = DosUpper(sw);
    std::string value = sw.size() > 2 ? sw.substr(2) : "";
    if (!value.empty() && value[0] == ':') value.erase(0, 1);
    if (upper[1] == 'C' && !value.empty()) {
      keys = value;
    } else if (upper == "/N") {
      showKeys = false;
    } else if (upper == "/S") {
      caseSensitive = true;
    } else if (upper[1] == 'T' && value.size() >= 3 && value[1] == ',' &&
               value.find_first_not_of("0123456789", 2) == std::string::npos && value.size() <= 4) {
      defaultKey = value[0];
      seconds = std::stoi(value.substr(2));
    } else {
      ctx.out.Line("CHOICE: invalid switch - " + sw);
      ctx.shell.setErrorLevel(255);
      return;
    }
  }
  if (!caseSensitive) keys = DosUpper(keys);
  if (defaultKey && !caseSensitive) defaultKey = DosUpper(std::string(1, defaultKey))[0];
  if (defaultKey && keys.find(defaultKey) == std::string::npos) {
    ctx.out.Line("CHOICE: /T default not in /C set");
    ctx.shell.setErrorLevel(255);
    return;
  }
  std::string text(Trim(rest));
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    text = text.substr(1, text.size() - 2);
  std::string prompt = text;
  if (showKeys) {
    if (!prompt.empty()) prompt += ' ';
    prompt += '[';
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i) prompt += ',';
      prompt += keys[i];
    }
    prompt += "]?";
  }
  ctx.out.Write(prompt);
  for (;;) {
    bool timedOut = false;
    std::optional<char> key =
        ReadKeyWithin(ctx.in, seconds < 0 ? -1 : seconds * 1000, timedOut, &ctx.out, prompt);
    if (key == kBreakKey) {
      // Ctrl-C: ERRORLEVEL 0, and the batch is asked about.
      ctx.out.Write("^C\r\n");
      ctx.shell.setErrorLevel(0);
      ctx.shell.Break();
      return;
    }
    if (!key && (timedOut || defaultKey)) key = defaultKey;
    if (!key) {
      ctx.out.Write("\r\n");
      ctx.shell.setErrorLevel(255);
      return;
    }
    char pressed = caseSensitive ? *key : DosUpper(std::string(1, *key))[0];
    const std::size_t place = keys.find(pressed);
    if (place == std::string::npos) {
      ctx.out.Write("\a");  // DOS beeps and waits for a key of the set
      continue;
    }
    ctx.out.Write(std::string_view(&pressed, 1));
    ctx.out.Write("\r\n");
    ctx.shell.setErrorLevel(static_cast<int>(place) + 1);
    return;
  }
}

}  // namespace ql
