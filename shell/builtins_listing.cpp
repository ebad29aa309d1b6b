// DIR: the DOS listing, with its volume line, "Directory of", one line per
// entry and the counts. /W lists names in columns, /B names alone; other
// switches are accepted and ignored.
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "dos/dos_name.h"
#include "dos/dos_path.h"
#include "shell/builtins.h"
#include "shell/command_line.h"

namespace ql {

namespace fs = std::filesystem;

namespace {

std::string EntryLine(const std::string& name, bool directory, unsigned long long size,
                      std::time_t modified) {
  const std::size_t dot = name.find('.');
  const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext =
      dot == std::string::npos || name == "." || name == ".." ? "" : name.substr(dot + 1);
  char line[96];
  std::tm tm{};
  localtime_r(&modified, &tm);
  const int hour = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  char sizeText[32];
  if (directory)
    std::snprintf(sizeText, sizeof sizeText, "%-14s", " <DIR>");
  else
    std::snprintf(sizeText, sizeof sizeText, "%14s", GroupThousands(size).c_str());
  std::snprintf(line, sizeof line, "%-8s %-3s%s %02d-%02d-%02d %2d:%02d%c",
                (name == "." || name == ".." ? name : base).c_str(), ext.c_str(), sizeText,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100, hour, tm.tm_min,
                tm.tm_hour < 12 ? 'a' : 'p');
  return line;
}

}  // namespace

void CmdDir(CommandContext& ctx, std::string_view args) {
  bool wide = false, bare = false;
  std::string pattern;
  for (const std::string& word : SplitArguments(args)) {
    std::size_t slash = word.find('/');
    if (slash != 0 && pattern.empty()) pattern = word.substr(0, slash);
    while (slash != std::string::npos) {
      const char option = DosUpper(slash + 1 < word.size() ? word[slash + 1] : ' ');
      wide = wide || option == 'W';
      bare = bare || option == 'B';
      slash = word.find('/', slash + 1);
    }
  }
  // A directory lists its contents; a name without extension any extension.
  if (pattern.empty() || pattern.back() == '\\' || pattern.back() == ':') {
    pattern += "*.*";
  } else if (!HasDosWildcard(pattern)) {
    const auto resolved = ctx.dos.Resolve(pattern);
    std::error_code ec;
    if (resolved && resolved->exists && fs::is_directory(resolved->hostPath, ec))
      pattern = JoinDosPath(pattern, "*.*");
  }
  if (SplitDosPath(pattern).name.find('.') == std::string::npos) pattern += ".*";

  const std::string dir = SplitDosPath(pattern).dir;
  const auto where = ctx.dos.Resolve(dir.empty() ? "." : dir);
  if (!where || !where->exists) {
    ctx.err.Line(where ? "File not found" : "Invalid drive");
    return;
  }
  const auto entries = ctx.dos.Find(pattern, kAttrDirectory | kAttrReadOnly);
  if (!bare) {
    ctx.out.Line("");
    ctx.out.Line(VolumeLine(ctx.dos, where->drive));
    ctx.out.Line(" Directory of " + where->dosPath);
    ctx.out.Line("");
  }
  struct Row {
    std::string name;
    bool directory;
    unsigned long long size;
    std::time_t modified;
  };
  std::vector<Row> rows;
  const std::string mask = DosUpper(SplitDosPath(pattern).name);
  const bool root = where->dosPath.size() <= 3;
  if (!root && !bare && (mask == "*.*" || mask == "*")) {
    struct stat st {};
    const std::time_t t = stat(where->hostPath.c_str(), &st) == 0 ? st.st_mtime : 0;
    rows.push_back({".", true, 0, t});
    rows.push_back({"..", true, 0, t});
  }
  for (const DosEntry& e : entries)
    rows.push_back({e.name, (e.attributes & kAttrDirectory) != 0, e.size, e.modified});
  if (rows.empty()) {
    ctx.err.Line("File not found");
    return;
  }
  int files = 0;
  unsigned long long bytes = 0;
  std::string wideLine;
  int column = 0;
  for (const Row& row : rows) {
    ++files;  // DOS counts directories among the files
    bytes += row.size;
    if (bare) {
      ctx.out.Line(row.name);
    } else if (wide) {
      char cell[20];
      std::snprintf(cell, sizeof cell, "%-16s",
                    (row.directory ? "[" + row.name + "]" : row.name).c_str());
      wideLine += cell;
      if (++column == 5) {
        ctx.out.Line(wideLine);
        wideLine.clear();
        column = 0;
      }
    } else {
      ctx.out.Line(EntryLine(row.name, row.directory, row.size, row.modified));
    }
  }
  if (bare) return;
  if (!wideLine.empty()) ctx.out.Line(wideLine);
  const unsigned long long freeBytes = ctx.dos.FreeBytes(where->drive);
  char line[96];
  std::snprintf(line, sizeof line, "%9d file(s) %14s bytes", files, GroupThousands(bytes).c_str());
  ctx.out.Line(line);
  std::snprintf(line, sizeof line, "%18s%14s bytes free", "", GroupThousands(freeBytes).c_str());
  ctx.out.Line(line);
}

}  // namespace ql
