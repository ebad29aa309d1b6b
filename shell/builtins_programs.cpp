// XCOPY, MOVE and DELTREE: the DOS programs every DOS 5/6 machine has that
// copy, move and remove trees, built in. Each works through the DOS machine,
// so it keeps to the drive like every other command.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "dos/dos_name.h"
#include "dos/dos_path.h"
#include "dos/dos_write.h"
#include "shell/builtins.h"
#include "shell/command_line.h"
#include "shell/devices.h"
#include "shell/file_ops.h"

namespace ql {

namespace fs = std::filesystem;

namespace {

constexpr int kAllEntries = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory;

// One key of keys from the keyboard, shown after the question, in upper
// case; 0 at the end of input, kBreakKey after Ctrl-C (the batch was asked
// about).
char AskKey(CommandContext& ctx, const std::string& question, std::string_view keys) {
  ctx.out.Write(question);
  for (;;) {
    const auto key = ReadKey(ctx.in, &ctx.out, question);
    if (!key) {
      ctx.out.Write("\r\n");
      return 0;
    }
    if (*key == kBreakKey) {
      ctx.out.Write("^C\r\n");
      ctx.shell.Break();
      return kBreakKey;
    }
    const char upper = DosUpper(std::string_view(&*key, 1))[0];
    if (keys.find(upper) == std::string_view::npos) continue;
    ctx.out.Write(std::string_view(&upper, 1));
    ctx.out.Write("\r\n");
    return upper;
  }
}

// Whether an existing target is replaced without asking: /Y, or COPYCMD
// holding /Y, or, as DOS 6.2 does, when a batch file runs the command; /-Y
// (on the line or in COPYCMD) asks even then.
bool ReplacesWithoutAsking(const CommandContext& ctx, const CommandWords& words) {
  if (words.Has("/Y")) return true;
  if (words.Has("/-Y")) return false;
  const std::string copycmd = DosUpper(ctx.dos.GetEnv("COPYCMD").value_or(""));
  if (copycmd.find("/-Y") != std::string::npos) return false;
  if (copycmd.find("/Y") != std::string::npos) return true;
  return ctx.shell.InBatch();
}

// Asks "Overwrite X (Yes/No/All)?" unless told not to; All stops asking,
// Ctrl-C stops the command.
bool MayReplace(CommandContext& ctx, const std::string& shown, bool& noAsking, bool& stop) {
  if (noAsking) return true;
  const char key = AskKey(ctx, "Overwrite " + shown + " (Yes/No/All)?", "YNA");
  if (key == kBreakKey) stop = true;
  if (key == 'A') noAsking = true;
  return key == 'Y' || key == 'A';
}

// "A\\B\\C" gives "A\\B"; a root ("C:\\", "\\") keeps its backslash.
std::string ParentDirectory(const std::string& path) {
  std::string parent = SplitDosPath(path).dir;
  while (parent.size() > 1 && (parent.back() == '\\' || parent.back() == '/') &&
         parent[parent.size() - 2] != ':')
    parent.pop_back();
  return parent;
}

std::string Count(int count, const char* what) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%9d %s", count, what);
  return buffer;
}

bool IsLink(const std::string& hostPath) {
  struct stat st {};
  return lstat(hostPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// --- XCOPY ---------------------------------------------------------------

struct Xcopy {
  explicit Xcopy(CommandContext& c) : ctx(c) {}
  CommandContext& ctx;
  bool subdirs = false;
  bool empties = false;
  bool noAsking = false;
  int copied = 0;
  int matched = 0;
  int level = 0;  // 4 when it cannot go on, 5 after a write error
  bool stop = false;
  std::string pattern;

  // Makes dir, and what is missing above it, when needed.
  bool MakeDirectories(const std::string& dir) {
    if (IsDosDirectory(ctx.dos, dir)) return true;
    if (ctx.dos.MakeDirectory(dir) == 0) return true;
    const std::string parent = ParentDirectory(dir);
    return !parent.empty() && parent != dir && parent.back() != ':' && parent.back() != '\\' &&
           MakeDirectories(parent) && ctx.dos.MakeDirectory(dir) == 0;
  }

  bool EnsureDirectory(const std::string& dir) {
    if (MakeDirectories(dir)) return true;
    ctx.out.Line("Unable to create directory");
    level = 4;
    stop = true;
    return false;
  }

  void CopyTree(const std::string& from, const std::string& shownFrom, const std::string& to,
                bool toFile) {
    bool made = empties;
    if (empties && !EnsureDirectory(to)) return;
    for (const DosEntry& entry : ctx.dos.Find(JoinDosPath(from, pattern), kAttrReadOnly)) {
      if (stop) return;
      if (!made && !toFile && !EnsureDirectory(to)) return;
      made = true;
      ++matched;
      CopyOne(entry, JoinDosPath(shownFrom, entry.name), toFile ? to : JoinDosPath(to, entry.name));
    }
    if (!subdirs || toFile) return;
    for (const DosEntry& dir : ctx.dos.Find(JoinDosPath(from, "*.*"), kAttrDirectory)) {
      if (stop) return;
      if (!(dir.attributes & kAttrDirectory) || IsLink(dir.hostPath)) continue;
      CopyTree(JoinDosPath(from, dir.name), JoinDosPath(shownFrom, dir.name),
               JoinDosPath(to, dir.name), false);
    }
  }

  void CopyOne(const DosEntry& entry, const std::string& shown, const std::string& target) {
    const auto resolved = ctx.dos.Resolve(target);
    if (!resolved || DeviceAt(ctx.dos, target) != DosDevice::None) {
      ctx.out.Line("Invalid path");
      level = 4;
      stop = true;
      return;
    }
    std::error_code ec;
    if (resolved->exists && fs::equivalent(resolved->hostPath, entry.hostPath, ec)) {
      ctx.out.Line("File cannot be copied onto itself");
      level = 4;
      stop = true;
      return;
    }
    if (resolved->exists && !MayReplace(ctx, resolved->dosPath, noAsking, stop)) return;
    ctx.out.Line(shown);
    if (!DosWritable(*resolved) || !CopyBytes(entry.hostPath, *resolved, false)) {
      ctx.out.Line(DosWritable(*resolved) ? "File creation error" : "Access denied");
      level = 5;
      return;
    }
    ++copied;
  }
};

// --- DELTREE -------------------------------------------------------------

// Removes a directory with everything DOS sees in it; links are removed,
// never followed. False when something stays.
bool RemoveTree(DosMachine& dos, const std::string& dir) {
  bool ok = true;
  for (const DosEntry& entry : dos.Find(JoinDosPath(dir, "*.*"), kAllEntries)) {
    const std::string path = JoinDosPath(dir, entry.name);
    if (IsLink(entry.hostPath)) {
      const std::string parent = fs::path(entry.hostPath).parent_path().string();
      if (!IsHostDirectoryWritable(parent) || unlink(entry.hostPath.c_str()) != 0) ok = false;
    } else if (entry.attributes & kAttrDirectory) {
      ok = RemoveTree(dos, path) && ok;
    } else {
      if (entry.attributes & kAttrReadOnly)
        WriteDosAttributes(entry.hostPath, entry.attributes & ~kAttrReadOnly);
      if (dos.DeleteFile(path) != 0) ok = false;
    }
  }
  return dos.RemoveDirectory(dir) == 0 && ok;
}

}  // namespace

void RunXcopy(CommandContext& ctx, std::string_view args) {
  const CommandWords words = SplitCommandWords(args);
  for (const std::string& sw : words.switches)
    if (sw != "/S" && sw != "/E" && sw != "/V" && sw != "/Y" && sw != "/-Y") {
      ctx.out.Line("Invalid switch - " + sw);
      ctx.shell.setErrorLevel(4);
      return;
    }
  if (words.names.empty() || words.names.size() > 2) {
    ctx.out.Line(words.names.empty() ? "Required parameter missing"
                                     : "Invalid number of parameters");
    ctx.shell.setErrorLevel(4);
    return;
  }
  Xcopy x(ctx);
  x.subdirs = words.Has("/S");
  x.empties = x.subdirs && words.Has("/E");
  x.noAsking = ReplacesWithoutAsking(ctx, words);
  const std::string& source = words.names[0];
  std::string from = SplitDosPath(source).dir, shownFrom = from;
  x.pattern = SplitDosPath(source).name;
  const bool sourceIsDir = !HasDosWildcard(source) && IsDosDirectory(ctx.dos, source);
  if (sourceIsDir || x.pattern.empty()) {
    from = shownFrom = source;
    x.pattern = "*.*";
  }
  const auto fromDir = ctx.dos.Resolve(from.empty() ? "." : from);
  if (!fromDir || !fromDir->exists) {
    ctx.out.Line(fromDir ? "Path not found - " + source : std::string(kNoSuchDriveMessage));
    ctx.shell.setErrorLevel(4);
    return;
  }
  std::string to = words.names.size() > 1 ? words.names[1] : ".";
  bool toFile = false;
  if (to.back() == '\\' || to.back() == '/' || to.back() == ':' || IsDosDirectory(ctx.dos, to)) {
    // A directory, made when missing; "DST\" names it as "DST" does.
    while (to.size() > 1 && (to.back() == '\\' || to.back() == '/') && to[to.size() - 2] != ':')
      to.pop_back();
  } else if (const auto target = ctx.dos.Resolve(to); target && target->exists) {
    toFile = true;
  } else {
    const char key = AskKey(ctx,
                            "Does " + to +
                                " specify a file name\r\nor directory name on the target\r\n"
                                "(F = file, D = directory)?",
                            "FD");
    if (key == 0 || key == kBreakKey) {
      ctx.shell.setErrorLevel(key == 0 ? 4 : 2);
      return;
    }
    toFile = key == 'F';
  }
  // A directory still to be made is judged by the part of it that is there.
  std::string existing = to;
  while (!toFile && !ctx.dos.Resolve(existing)) {
    const std::string parent = ParentDirectory(existing);
    if (parent.empty() || parent == existing) break;
    existing = parent;
  }
  if (const auto target = ctx.dos.Resolve(existing); !target) {
    ctx.out.Line("Invalid path");
    ctx.shell.setErrorLevel(4);
    return;
  } else if (x.subdirs && !toFile &&
             (target->dosPath == fromDir->dosPath ||
              target->dosPath.starts_with(JoinDosPath(fromDir->dosPath, "")))) {
    ctx.out.Line("Cannot perform a cyclic copy");
    ctx.shell.setErrorLevel(4);
    return;
  }
  ctx.out.Line("Reading source file(s)...");
  if (toFile) {
    const auto target = ctx.dos.Resolve(to);
    if (!IsDosDirectory(ctx.dos, SplitDosPath(target->dosPath).dir) &&
        !x.EnsureDirectory(SplitDosPath(target->dosPath).dir)) {
      ctx.shell.setErrorLevel(4);
      return;
    }
  }
  x.CopyTree(from, shownFrom, to, toFile);
  if (x.matched == 0 && x.level == 0) {
    ctx.out.Line("File not found - " + (sourceIsDir ? JoinDosPath(source, "*.*") : source));
    x.level = 1;
  }
  ctx.out.Line(Count(x.copied, "File(s) copied"));
  ctx.shell.setErrorLevel(x.level);
}

void RunMove(CommandContext& ctx, std::string_view args) {
  const CommandWords words = SplitCommandWords(args);
  if (words.names.size() < 2) {
    ctx.out.Line("Required parameter missing");
    ctx.shell.setErrorLevel(1);
    return;
  }
  bool noAsking = ReplacesWithoutAsking(ctx, words);
  const std::string dest = words.names.back();
  const std::vector<std::string> sources(words.names.begin(), words.names.end() - 1);
  const bool destIsDir = IsDosDirectory(ctx.dos, dest);
  int failures = 0;
  // "MOVE DIR NEWNAME": a directory gets a new name in its own directory.
  if (sources.size() == 1 && !HasDosWildcard(sources[0]) && IsDosDirectory(ctx.dos, sources[0]) &&
      !destIsDir) {
    const auto from = ctx.dos.Resolve(sources[0]);
    const auto to = ctx.dos.Resolve(dest);
    const bool sameParent = to && SplitDosPath(to->dosPath).dir == SplitDosPath(from->dosPath).dir;
    const bool ok = sameParent && !to->exists &&
                    ctx.dos.Rename(sources[0], SplitDosPath(to->dosPath).name) == 0;
    ctx.out.Line(from->dosPath + " => " + (to ? to->dosPath : dest) +
                 (ok ? " [ok]" : " [Unable to create destination]"));
    ctx.shell.setErrorLevel(ok ? 0 : 1);
    return;
  }
  std::vector<DosEntry> files;
  std::vector<std::string> dirs;
  for (const std::string& source : sources) {
    const auto found = ctx.dos.Find(source, kAttrReadOnly);
    if (found.empty()) {
      ctx.out.Line("File not found - " + source);
      ++failures;
    }
    for (const DosEntry& entry : found) {
      files.push_back(entry);
      dirs.push_back(SplitDosPath(source).dir);
    }
  }
  if (files.size() > 1 && !destIsDir) {
    ctx.out.Line("Cannot move multiple files to a single file");
    ctx.shell.setErrorLevel(1);
    return;
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    const DosEntry& entry = files[i];
    const auto from = ctx.dos.Resolve(JoinDosPath(dirs[i], entry.name));
    const std::string target = destIsDir ? JoinDosPath(dest, entry.name) : dest;
    const auto to = ctx.dos.Resolve(target);
    if (!from || !to || DeviceAt(ctx.dos, target) != DosDevice::None) {
      ctx.out.Line((from ? from->dosPath : entry.name) + " => " + target + " [Invalid path]");
      ++failures;
      continue;
    }
    std::error_code ec;
    if (to->exists && fs::equivalent(to->hostPath, from->hostPath, ec)) {
      ctx.out.Line(from->dosPath + " => " + to->dosPath + " [Cannot move file onto itself]");
      ++failures;
      continue;
    }
    bool stop = false;
    if (to->exists && !MayReplace(ctx, to->dosPath, noAsking, stop)) {
      if (stop) break;
      continue;
    }
    const std::string fromParent = fs::path(from->hostPath).parent_path().string();
    bool ok = DosWritable(*to) && IsHostDirectoryWritable(fromParent);
    if (ok && from->drive == to->drive &&
        rename(from->hostPath.c_str(), to->hostPath.c_str()) == 0) {
      // moved by a new name on the same drive
    } else if (ok && (from->drive != to->drive || errno == EXDEV)) {
      ok = CopyBytes(from->hostPath, *to, false) && unlink(from->hostPath.c_str()) == 0;
    } else {
      ok = false;
    }
    ctx.out.Line(from->dosPath + " => " + to->dosPath + (ok ? " [ok]" : " [Access denied]"));
    if (!ok) ++failures;
  }
  ctx.shell.setErrorLevel(failures ? 1 : 0);
}

void RunDeltree(CommandContext& ctx, std::string_view args) {
  const CommandWords words = SplitCommandWords(args);
  if (words.names.empty()) {
    ctx.out.Line("Required parameter missing");
    ctx.shell.setErrorLevel(1);
    return;
  }
  const bool ask = !words.Has("/Y");
  for (const std::string& name : words.names) {
    const std::string dir = SplitDosPath(name).dir;
    for (const DosEntry& entry : ctx.dos.Find(name, kAllEntries)) {
      const std::string path = JoinDosPath(dir, entry.name);
      const bool isDir = (entry.attributes & kAttrDirectory) && !IsLink(entry.hostPath);
      if (ask) {
        const std::string question =
            isDir ? "Delete directory \"" + path + "\" and all its subdirectories? [yn] "
                  : "Delete file \"" + path + "\"? [yn] ";
        const char key = AskKey(ctx, question, "YN");
        if (key == kBreakKey) return;
        if (key != 'Y') continue;
      }
      ctx.out.Line("Deleting " + path + "...");
      bool ok;
      if (isDir) {
        ok = RemoveTree(ctx.dos, path);
      } else if (IsLink(entry.hostPath)) {
        ok = IsHostDirectoryWritable(fs::path(entry.hostPath).parent_path().string()) &&
             unlink(entry.hostPath.c_str()) == 0;
      } else {
        if (entry.attributes & kAttrReadOnly)
          WriteDosAttributes(entry.hostPath, entry.attributes & ~kAttrReadOnly);
        ok = ctx.dos.DeleteFile(path) == 0;
      }
      if (!ok) ctx.out.Line("Access denied - " + path);
    }
  }
  ctx.shell.setErrorLevel(0);
}

}  // namespace ql
