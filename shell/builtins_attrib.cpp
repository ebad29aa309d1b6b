// ATTRIB: the DOS program every DOS 5/6 machine has for file attributes,
// built in.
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

}  // namespace ql
