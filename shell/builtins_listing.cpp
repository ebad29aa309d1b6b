// DIR as MS-DOS 6.22 has it: the volume line, "Directory of", one line per
// entry and the counts; /W in columns, /B names alone (full paths with /S),
// /A[:]attributes, /O[:]order, /S every subdirectory, /P a pause per
// screenful, /L lower case, each undone by /-X; the switches in DIRCMD come
// first. A switch it does not have (/C, the compression ratio, among them)
// is refused with "Invalid switch", never ignored.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>

#include "dos/dos_name.h"
#include "dos/dos_path.h"
#include "shell/builtins.h"
#include "shell/command_line.h"

namespace ql {

namespace fs = std::filesystem;

namespace {

// Rows of the console before DIR /P waits: a screen of 25, less the line of
// the prompt and the line it leaves.
constexpr int kPageLines = 23;

struct SortKey {
  char key;  // N E S D G
  bool reverse;
};

struct DirOptions {
  bool pause = false, wide = false, bare = false, lower = false, recurse = false;
  // /A: the attribute bits an entry must have and must not have; without /A
  // hidden and system entries are left out.
  bool allAttributes = false;
  int required = 0, forbidden = 0;
  // /O: the order; empty keeps the directory's order.
  std::vector<SortKey> order;
  std::string pattern;
};

int AttributeBit(char letter) {
  switch (letter) {
    case 'D':
      return kAttrDirectory;
    case 'R':
      return kAttrReadOnly;
    case 'H':
      return kAttrHidden;
    case 'S':
      return kAttrSystem;
    case 'A':
      return kAttrArchive;
    default:
      return 0;
  }
}

// One switch without its slash ("A:-H", "-W", "OGN"); false when DIR has
// no such switch or value.
bool ApplySwitch(DirOptions& options, std::string_view text) {
  const bool off = !text.empty() && text[0] == '-';
  if (off) text.remove_prefix(1);
  if (text.empty()) return false;
  const char letter = DosUpper(text[0]);
  std::string value = DosUpper(text.substr(1));
  if (!value.empty() && value[0] == ':') value.erase(0, 1);
  if (letter == 'A') {
    options.allAttributes = !off;
    options.required = options.forbidden = 0;
    if (off) return value.empty();
    for (std::size_t i = 0; i < value.size(); ++i) {
      const bool no = value[i] == '-';
      if (no && ++i == value.size()) return false;
      const int bit = AttributeBit(value[i]);
      if (!bit) return false;
      (no ? options.forbidden : options.required) |= bit;
    }
    return true;
  }
  if (letter == 'O') {
    options.order.clear();
    if (off) return value.empty();
    for (std::size_t i = 0; i < value.size(); ++i) {
      const bool reverse = value[i] == '-';
      if (reverse && ++i == value.size()) return false;
      if (std::string_view("NESDG").find(value[i]) == std::string_view::npos) return false;
      options.order.push_back({value[i], reverse});
    }
    if (options.order.empty()) options.order = {{'G', false}, {'N', false}};
    return true;
  }
  if (!value.empty()) return false;
  bool* flag = letter == 'P'   ? &options.pause
               : letter == 'W' ? &options.wide
               : letter == 'B' ? &options.bare
               : letter == 'L' ? &options.lower
               : letter == 'S' ? &options.recurse
                               : nullptr;
  if (!flag) return false;
  *flag = !off;
  return true;
}

// The words of DIRCMD, then of the command line: switches, which may stand
// right after a name ("*.txt/b") or after each other ("/b/w"), and at most
// one name. false with DOS's message when a word is wrong.
bool ReadOptions(std::string_view words, DirOptions& options, std::string& error) {
  for (const std::string& word : SplitArguments(words)) {
    std::size_t slash = word.find('/');
    if (slash != 0) {
      if (!options.pattern.empty()) {
        error = "Too many parameters - " + word.substr(0, slash);
        return false;
      }
      options.pattern = word.substr(0, slash);
    }
    while (slash != std::string::npos) {
      const std::size_t next = word.find('/', slash + 1);
      const std::string sw = word.substr(slash, next - slash);
      if (!ApplySwitch(options, std::string_view(sw).substr(1))) {
        error = "Invalid switch - " + sw;
        return false;
      }
      slash = next;
    }
  }
  return true;
}

struct Row {
  std::string name;
  int attributes;
  unsigned long long size;
  std::time_t modified;
  bool directory() const { return (attributes & kAttrDirectory) != 0; }
};

std::string BaseOf(const std::string& name) {
  return name == "." || name == ".." ? name : name.substr(0, name.find('.'));
}

std::string ExtensionOf(const std::string& name) {
  const std::size_t dot = name.find('.');
  return dot == std::string::npos || name == "." || name == ".." ? "" : name.substr(dot + 1);
}

// Negative, zero or positive as a comes before, with or after b by key.
int Compare(const Row& a, const Row& b, char key) {
  switch (key) {
    case 'N':
      return BaseOf(a.name).compare(BaseOf(b.name));
    case 'E':
      return ExtensionOf(a.name).compare(ExtensionOf(b.name));
    case 'S':
      return a.size < b.size ? -1 : a.size > b.size ? 1 : 0;
    case 'D':
      return a.modified < b.modified ? -1 : a.modified > b.modified ? 1 : 0;
    default:
      return static_cast<int>(b.directory()) - static_cast<int>(a.directory());  // G
  }
}

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string EntryLine(const Row& row, bool lower) {
  const std::string base = lower ? Lower(BaseOf(row.name)) : BaseOf(row.name);
  const std::string ext = lower ? Lower(ExtensionOf(row.name)) : ExtensionOf(row.name);
  char line[96];
  std::tm tm{};
  localtime_r(&row.modified, &tm);
  const int hour = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  char sizeText[32];
  if (row.directory())
    std::snprintf(sizeText, sizeof sizeText, "%-14s", " <DIR>");
  else
    std::snprintf(sizeText, sizeof sizeText, "%14s", GroupThousands(row.size).c_str());
  std::snprintf(line, sizeof line, "%-8s %-3s%s %02d-%02d-%02d %2d:%02d%c", base.c_str(),
                ext.c_str(), sizeText, tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100, hour, tm.tm_min,
                tm.tm_hour < 12 ? 'a' : 'p');
  return line;
}

std::string CountLine(int files, unsigned long long bytes) {
  char line[96];
  std::snprintf(line, sizeof line, "%9d file(s) %14s bytes", files, GroupThousands(bytes).c_str());
  return line;
}

class Lister {
 public:
  Lister(CommandContext& ctx, const DirOptions& options) : ctx_(ctx), options_(options) {}

  // The listing of one directory (a canonical DOS path), then with /S of
  // each subdirectory; false when the break key ended it.
  bool List(const std::string& dosDir, const std::string& hostDir, const std::string& mask) {
    const std::vector<Row> rows = RowsOf(dosDir, hostDir, mask);
    if (!rows.empty()) {
      current_ = dosDir;
      if (!options_.bare && (options_.recurse || !headed_)) {
        if (!headed_ && !Line("")) return false;
        if (!headed_ && !Line(VolumeLine(ctx_.dos, drive_))) return false;
        if (!Line(" Directory of " + dosDir) || !Line("")) return false;
        headed_ = true;
      }
      if (!Rows(dosDir, rows)) return false;
    }
    if (!options_.recurse) return true;
    constexpr int kAll = kAttrDirectory | kAttrHidden | kAttrSystem | kAttrReadOnly;
    for (const DosEntry& sub : ctx_.dos.Find(JoinDosPath(dosDir, "*.*"), kAll))
      if ((sub.attributes & kAttrDirectory) &&
          !List(JoinDosPath(dosDir, sub.name), sub.hostPath, mask))
        return false;
    return true;
  }

  // What ends the listing: the totals, or "File not found".
  void Finish(const std::string& dosDir) {
    if (files_ == 0) {
      if (!options_.bare && !headed_) {
        ctx_.out.Line("");
        ctx_.out.Line(VolumeLine(ctx_.dos, drive_));
        if (!options_.recurse) {
          ctx_.out.Line(" Directory of " + dosDir);
          ctx_.out.Line("");
        }
      }
      ctx_.err.Line("File not found");
      return;
    }
    if (options_.bare) return;
    if (options_.recurse && (!Line("Total files listed:") || !Line(CountLine(files_, bytes_))))
      return;
    const unsigned long long freeBytes = ctx_.dos.FreeBytes(drive_);
    char line[96];
    std::snprintf(line, sizeof line, "%18s%14s bytes free", "", GroupThousands(freeBytes).c_str());
    Line(line);
  }

  void SetDrive(int drive) { drive_ = drive; }

 private:
  std::vector<Row> RowsOf(const std::string& dosDir, const std::string& hostDir,
                          const std::string& mask) {
    std::vector<Row> rows;
    const bool root = dosDir.size() <= 3;
    if (!root && !options_.bare && (mask == "*.*" || mask == "*")) {
      struct stat st {};
      const std::time_t t = stat(hostDir.c_str(), &st) == 0 ? st.st_mtime : 0;
      rows.push_back({".", kAttrDirectory, 0, t});
      rows.push_back({"..", kAttrDirectory, 0, t});
    }
    constexpr int kAll = kAttrDirectory | kAttrHidden | kAttrSystem | kAttrReadOnly;
    for (const DosEntry& e : ctx_.dos.Find(JoinDosPath(dosDir, mask), kAll))
      rows.push_back({e.name, e.attributes, e.size, e.modified});
    std::erase_if(rows, [&](const Row& row) {
      if (!options_.allAttributes) return (row.attributes & (kAttrHidden | kAttrSystem)) != 0;
      return (row.attributes & options_.required) != options_.required ||
             (row.attributes & options_.forbidden) != 0;
    });
    std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
      for (const SortKey& key : options_.order)
        if (const int c = Compare(a, b, key.key); c != 0) return key.reverse ? c > 0 : c < 0;
      return false;
    });
    return rows;
  }

  bool Rows(const std::string& dosDir, const std::vector<Row>& rows) {
    int files = 0;
    unsigned long long bytes = 0;
    std::string wideLine;
    int column = 0;
    for (const Row& row : rows) {
      ++files;  // DOS counts directories among the files
      bytes += row.size;
      const std::string name = options_.lower ? Lower(row.name) : row.name;
      if (options_.bare) {
        const std::string shown = options_.recurse ? JoinDosPath(dosDir, row.name) : row.name;
        if (!Line(options_.lower ? Lower(shown) : shown)) return false;
      } else if (options_.wide) {
        char cell[20];
        std::snprintf(cell, sizeof cell, "%-16s",
                      (row.directory() ? "[" + name + "]" : name).c_str());
        wideLine += cell;
        if (++column == 5) {
          if (!Line(wideLine)) return false;
          wideLine.clear();
          column = 0;
        }
      } else if (!Line(EntryLine(row, options_.lower))) {
        return false;
      }
    }
    files_ += files;
    bytes_ += bytes;
    if (options_.bare) return true;
    if (!wideLine.empty() && !Line(wideLine)) return false;
    if (!Line(CountLine(files, bytes))) return false;
    return !options_.recurse || Line("");
  }

  // A line of the listing; with /P a full screen first waits for a key.
  bool Line(const std::string& text) {
    if (options_.pause && lines_ == kPageLines) {
      static constexpr char kPrompt[] = "Press any key to continue . . .";
      ctx_.out.Write(kPrompt);
      const auto key = ReadKey(ctx_.in, &ctx_.out, kPrompt);
      if (key == kBreakKey) {
        ctx_.out.Write("^C\r\n");
        ctx_.shell.Break();
        return false;
      }
      ctx_.out.Write("\r\n");
      ctx_.out.Line("");
      ctx_.out.Line("(continuing " + current_ + ")");
      lines_ = 2;
    }
    ctx_.out.Line(text);
    ++lines_;
    return true;
  }

  CommandContext& ctx_;
  const DirOptions& options_;
  int drive_ = 0;
  bool headed_ = false;
  int lines_ = 0;
  int files_ = 0;
  unsigned long long bytes_ = 0;
  std::string current_;
};

}  // namespace

void CmdDir(CommandContext& ctx, std::string_view args) {
  DirOptions options;
  std::string error;
  const std::string preset = ctx.dos.GetEnv("DIRCMD").value_or("");
  if (!ReadOptions(preset, options, error) || !ReadOptions(args, options, error)) {
    ctx.err.Line(error);
    return;
  }
  // A directory lists its contents; a name without extension any extension.
  std::string pattern = options.pattern;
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
  Lister lister(ctx, options);
  lister.SetDrive(where->drive);
  if (lister.List(where->dosPath, where->hostPath, DosUpper(SplitDosPath(pattern).name)))
    lister.Finish(where->dosPath);
}

}  // namespace ql
