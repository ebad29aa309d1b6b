// DEL, COPY, REN and TYPE.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "platform/dos_name.h"
#include "platform/dos_path.h"
#include "platform/dos_write.h"
#include "shell/builtins.h"
#include "shell/command_line.h"

namespace ql {

namespace fs = std::filesystem;

namespace {

struct Words {
  std::vector<std::string> names;
  std::vector<std::string> switches;  // "/Y", upper case
};

Words SplitWords(std::string_view args) {
  Words words;
  for (std::string& word : SplitArguments(args)) {
    // "a.txt/v" is a name followed by a switch.
    std::size_t slash = word.find('/');
    std::string name = word.substr(0, slash);
    while (slash != std::string::npos) {
      const std::size_t next = word.find('/', slash + 1);
      words.switches.push_back(DosUpper(word.substr(slash, next - slash)));
      slash = next;
    }
    if (!name.empty()) words.names.push_back(std::move(name));
  }
  return words;
}

bool IsDirectory(const DosMachine& dos, const std::string& path) {
  const auto resolved = dos.Resolve(path);
  std::error_code ec;
  return resolved && resolved->exists && fs::is_directory(resolved->hostPath, ec);
}

bool AllFiles(const std::string& pattern) {
  const DosPathParts parts = SplitDosPath(pattern);
  const std::string_view name = parts.name;
  return name == "*.*" || name == "*" || name == "????????.???";
}

std::string FileCount(int count, const char* what) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%9d file(s) %s", count, what);
  return buffer;
}

// Whole-file copy; append keeps what is there.
bool CopyBytes(const std::string& from, const ResolvedPath& to, bool append) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = OpenForDosWrite(to, append);
  if (out < 0) {
    close(in);
    return false;
  }
  bool ok = true;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ok = false;
      done += w > 0 ? w : 0;
    }
    if (!ok) break;
  }
  close(in);
  if (close(out) != 0) ok = false;
  return ok;
}

}  // namespace

void CmdDel(CommandContext& ctx, std::string_view args) {
  const Words words = SplitWords(args);
  if (words.names.empty()) {
    ctx.out.Line("Required parameter missing");
    return;
  }
  std::string pattern = words.names.front();
  if (!HasDosWildcard(pattern) && IsDirectory(ctx.dos, pattern))
    pattern = JoinDosPath(pattern, "*.*");
  if (AllFiles(pattern)) {
    ctx.out.Line("All files in directory will be deleted!");
    ctx.out.Write("Are you sure (Y/N)?");
    const auto key = ReadKey(ctx.in);
    if (key && static_cast<unsigned char>(*key) >= 32) ctx.out.Write(std::string_view(&*key, 1));
    ctx.out.Write("\r\n");
    if (!key || (*key != 'y' && *key != 'Y')) return;
  }
  const auto entries = ctx.dos.Find(pattern, kAttrReadOnly);
  if (entries.empty()) {
    ctx.out.Line("File not found");
    return;
  }
  const std::string dir = SplitDosPath(pattern).dir;
  for (const DosEntry& entry : entries)
    if (ctx.dos.DeleteFile(JoinDosPath(dir, entry.name)) != 0) ctx.out.Line("Access denied");
}

void CmdRen(CommandContext& ctx, std::string_view args) {
  const Words words = SplitWords(args);
  if (words.names.size() < 2) {
    ctx.out.Line("Required parameter missing");
    return;
  }
  const std::string& from = words.names[0];
  const std::string& mask = words.names[1];
  if (!SplitDosPath(mask).dir.empty()) {
    ctx.out.Line("Invalid parameter");
    return;
  }
  const auto entries = ctx.dos.Find(from, kAttrReadOnly);
  if (entries.empty()) {
    ctx.out.Line("File not found");
    return;
  }
  const std::string dir = SplitDosPath(from).dir;
  for (const DosEntry& entry : entries) {
    const std::string to = ApplyRenameMask(entry.name, mask);
    if (ctx.dos.Rename(JoinDosPath(dir, entry.name), to) != 0)
      ctx.out.Line("Duplicate file name or file not found");
  }
}

void CmdCopy(CommandContext& ctx, std::string_view args) {
  const Words words = SplitWords(args);
  for (const std::string& name : words.names)
    if (name.find('+') != std::string::npos) {
      ctx.out.Line("Joining files with + is not supported by this command interpreter");
      ctx.out.Line(FileCount(0, "copied"));
      return;
    }
  if (words.names.empty() || words.names.size() > 2) {
    ctx.out.Line(words.names.empty() ? "Required parameter missing" : "Too many parameters");
    ctx.out.Line(FileCount(0, "copied"));
    return;
  }
  std::string source = words.names[0];
  const bool wild = HasDosWildcard(source);
  if (!wild && IsDirectory(ctx.dos, source)) source = JoinDosPath(source, "*.*");
  const auto entries = ctx.dos.Find(source, kAttrReadOnly);
  if (entries.empty()) {
    ctx.out.Line("File not found - " + words.names[0]);
    ctx.out.Line(FileCount(0, "copied"));
    return;
  }
  const bool many = HasDosWildcard(source);
  const std::string sourceDir = SplitDosPath(source).dir;
  const std::string dest = words.names.size() > 1 ? words.names[1] : std::string();
  // A directory takes each file under its own name; a name with wildcards
  // renames each; a plain name receives them all, joined.
  const bool toDir = dest.empty() || (!HasDosWildcard(dest) && IsDirectory(ctx.dos, dest));
  int copied = 0;
  bool joined = false;
  for (const DosEntry& entry : entries) {
    std::string target;
    if (toDir)
      target = JoinDosPath(dest, entry.name);
    else if (HasDosWildcard(dest))
      target = SplitDosPath(dest).dir + ApplyRenameMask(entry.name, SplitDosPath(dest).name);
    else
      target = dest;
    if (many) ctx.out.Line(JoinDosPath(sourceDir, entry.name));
    const auto resolved = ctx.dos.Resolve(target);
    if (!resolved) {
      ctx.out.Line("Invalid directory");
      continue;
    }
    std::error_code ec;
    if (resolved->exists && fs::equivalent(resolved->hostPath, entry.hostPath, ec)) {
      ctx.out.Line("File cannot be copied onto itself");
      continue;
    }
    const bool append = !toDir && !HasDosWildcard(dest) && joined;
    if (!DosWritable(*resolved)) {
      ctx.out.Line("Access denied");
      continue;
    }
    if (!CopyBytes(entry.hostPath, *resolved, append)) {
      ctx.out.Line("File creation error");
      continue;
    }
    if (!toDir && !HasDosWildcard(dest)) {
      if (joined) continue;  // joined files count as one copy
      joined = true;
    }
    ++copied;
  }
  ctx.out.Line(FileCount(copied, "copied"));
}

void CmdType(CommandContext& ctx, std::string_view args) {
  const Words words = SplitWords(args);
  if (words.names.empty()) {
    ctx.out.Line("Required parameter missing");
    return;
  }
  const std::string& name = words.names.front();
  if (HasDosWildcard(name)) {
    ctx.out.Line("Invalid filename or file not found");
    return;
  }
  const auto resolved = ctx.dos.Resolve(name);
  std::error_code ec;
  if (!resolved || !resolved->exists || fs::is_directory(resolved->hostPath, ec)) {
    ctx.out.Line("File not found - " + name);
    return;
  }
  const int fd = open(resolved->hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ctx.out.Line("Access denied");
    return;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::string_view chunk(buffer, static_cast<std::size_t>(n));
    const std::size_t eof = chunk.find('\x1a');  // DOS text ends at byte 26
    ctx.out.Write(chunk.substr(0, eof));
    if (eof != std::string_view::npos) break;
  }
  close(fd);
}

}  // namespace ql
