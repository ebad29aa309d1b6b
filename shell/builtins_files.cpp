// DEL, COPY, REN and TYPE.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "dos/dos_name.h"
#include "dos/dos_path.h"
#include "dos/dos_write.h"
#include "host/process.h"
#include "shell/builtins.h"
#include "shell/command_line.h"
#include "shell/devices.h"
#include "shell/file_ops.h"

namespace ql {

namespace fs = std::filesystem;

namespace {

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

// Where the first byte 26 of a file is, if it has one.
std::optional<off_t> FirstEndMark(const std::string& hostPath) {
  const int in = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::nullopt;
  char buffer[65536];
  off_t offset = 0;
  std::optional<off_t> mark;
  for (ssize_t n; !mark && (n = ReadRetrying(in, buffer, sizeof buffer)) > 0;) {
    if (const void* eof = memchr(buffer, 26, static_cast<std::size_t>(n)))
      mark = offset + (static_cast<const char*>(eof) - buffer);
    offset += n;
  }
  close(in);
  return mark;
}

// COPY's names: sources joined by "+" ("a+b", "a + b", "*.txt+x.txt") and
// at most one target.
struct CopyNames {
  std::vector<std::string> sources;
  std::string target;
  bool tooMany = false;
};

CopyNames SplitCopyNames(const std::vector<std::string>& names) {
  CopyNames out;
  bool join = false;
  for (const std::string& name : names) {
    std::size_t start = 0;
    for (bool first = true;; first = false) {
      const std::size_t plus = name.find('+', start);
      const std::string piece = name.substr(start, plus - start);
      if (!first) join = true;
      if (!piece.empty()) {
        if (out.sources.empty() || join)
          out.sources.push_back(piece);
        else if (out.target.empty())
          out.target = piece;
        else
          out.tooMany = true;
        join = false;
      }
      if (plus == std::string::npos) break;
      start = plus + 1;
    }
  }
  return out;
}

// COPY a+b [c]: the sources one after another into the target (the first
// source itself when none is given). In text mode, the default, each source
// counts up to its first byte 26 and the result ends with one.
void Concatenate(CommandContext& ctx, const CopyNames& names, bool text) {
  struct Part {
    std::string shown;
    std::string hostPath;
    unsigned long long size;
  };
  std::vector<Part> parts;
  unsigned long long total = 0;  // at most what the target gets
  for (const std::string& source : names.sources) {
    const std::string dir = SplitDosPath(source).dir;
    for (const DosEntry& entry : ctx.dos.Find(source, kAttrReadOnly)) {
      parts.push_back({JoinDosPath(dir, entry.name), entry.hostPath, entry.size});
      total += entry.size;
    }
  }
  if (parts.empty()) {
    ctx.err.Line("File not found - " + names.sources.front());
    ctx.out.Line(FileCount(0, "copied"));
    return;
  }
  std::string target = names.target.empty() ? parts.front().shown : names.target;
  if (IsDosDirectory(ctx.dos, target))
    target = JoinDosPath(target, SplitDosPath(parts.front().shown).name);
  const DosDevice device = DeviceAt(ctx.dos, target);
  int out = -1;
  bool owned = false, appendToFirst = false, ok = true;
  std::optional<ResolvedPath> resolved;
  if (device != DosDevice::None) {
    const DeviceStream stream = OpenDeviceForWrite(device, target, ctx.shell.console().fd());
    if (stream.fd < 0) {
      ctx.err.Line(stream.error);
      ctx.out.Line(FileCount(0, "copied"));
      return;
    }
    out = stream.fd;
    owned = stream.owned;
  } else {
    resolved = ctx.dos.Resolve(target);
    if (!resolved) {
      ctx.err.Line("Invalid directory");
      ctx.out.Line(FileCount(0, "copied"));
      return;
    }
    std::error_code ec;
    // "copy a+b" and "copy a+b a" add to a; a later source that is the
    // target would be read after it was emptied.
    if (resolved->exists && fs::equivalent(resolved->hostPath, parts.front().hostPath, ec))
      appendToFirst = true;
    for (std::size_t i = appendToFirst ? 1 : 0; i < parts.size(); ++i) {
      if (resolved->exists && fs::equivalent(resolved->hostPath, parts[i].hostPath, ec)) {
        ctx.err.Line("Content of destination lost before copy");
        ctx.out.Line(FileCount(0, "copied"));
        return;
      }
    }
    if (!DosWritable(*resolved)) {
      ctx.err.Line("Access denied");
      ctx.out.Line(FileCount(0, "copied"));
      return;
    }
    if (!ctx.dos.HasRoomFor(*resolved, total + (text ? 1 : 0))) {
      ctx.err.Line("Insufficient disk space");
      ctx.out.Line(FileCount(0, "copied"));
      return;
    }
    out = OpenForDosWrite(*resolved, appendToFirst);
    owned = true;
    if (out < 0) {
      ctx.err.Line("File creation error");
      ctx.out.Line(FileCount(0, "copied"));
      return;
    }
    // The first file's own end mark goes, or what is added would be hidden.
    if (appendToFirst && text)
      if (const auto mark = FirstEndMark(parts.front().hostPath)) ok = ftruncate(out, *mark) == 0;
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    ctx.out.Line(parts[i].shown);
    if (i == 0 && appendToFirst) continue;
    if (!PumpFile(parts[i].hostPath, out, text)) ok = false;
  }
  if (ok && text && write(out, "\x1a", 1) != 1) ok = false;
  if (owned && close(out) != 0) ok = false;
  if (!ok) ctx.err.Line("File creation error");
  ctx.out.Line(FileCount(ok ? 1 : 0, "copied"));
}

// COPY CON FILE (the keyboard up to byte 26 or the end of input) and
// COPY NUL FILE (an empty file).
void CopyFromDevice(CommandContext& ctx, DosDevice device, const std::string& source,
                    const std::string& dest) {
  const DeviceStream in = OpenDeviceForRead(device, source, ctx.in);
  if (in.fd < 0 || dest.empty()) {
    ctx.err.Line(in.fd < 0 ? in.error : "File cannot be copied onto itself");
    if (in.owned) close(in.fd);
    ctx.out.Line(FileCount(0, "copied"));
    return;
  }
  std::string target = dest;
  if (IsDosDirectory(ctx.dos, target)) target = JoinDosPath(target, DosDeviceName(source));
  bool ok = false;
  if (const DosDevice to = DeviceAt(ctx.dos, target); to != DosDevice::None) {
    const DeviceStream out = OpenDeviceForWrite(to, target, ctx.shell.console().fd());
    if (out.fd < 0) ctx.err.Line(out.error);
    ok = out.fd >= 0 && Pump(in.fd, out.fd, true);
    if (out.owned) close(out.fd);
  } else if (const auto resolved = ctx.dos.Resolve(target); !resolved || !DosWritable(*resolved)) {
    ctx.err.Line(resolved ? "Access denied" : "Invalid directory");
  } else if (const int out = OpenForDosWrite(*resolved, false); out < 0) {
    ctx.err.Line("File creation error");
  } else {
    ok = Pump(in.fd, out, true);
    if (close(out) != 0) ok = false;
    if (!ok) ctx.err.Line("File creation error");
  }
  if (in.owned) close(in.fd);
  ctx.out.Line(FileCount(ok ? 1 : 0, "copied"));
}

}  // namespace

void CmdDel(CommandContext& ctx, std::string_view args) {
  const CommandWords words = SplitCommandWords(args);
  if (words.names.empty()) {
    ctx.err.Line("Required parameter missing");
    return;
  }
  std::string pattern = words.names.front();
  if (!HasDosWildcard(pattern) && IsDosDirectory(ctx.dos, pattern))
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
    ctx.err.Line("File not found");
    return;
  }
  const std::string dir = SplitDosPath(pattern).dir;
  for (const DosEntry& entry : entries)
    if (ctx.dos.DeleteFile(JoinDosPath(dir, entry.name)) != 0) ctx.err.Line("Access denied");
}

void CmdRen(CommandContext& ctx, std::string_view args) {
  const CommandWords words = SplitCommandWords(args);
  if (words.names.size() < 2) {
    ctx.err.Line("Required parameter missing");
    return;
  }
  const std::string& from = words.names[0];
  const std::string& mask = words.names[1];
  if (!SplitDosPath(mask).dir.empty()) {
    ctx.err.Line("Invalid parameter");
    return;
  }
  const auto entries = ctx.dos.Find(from, kAttrReadOnly);
  if (entries.empty()) {
    ctx.err.Line("File not found");
    return;
  }
  const std::string dir = SplitDosPath(from).dir;
  for (const DosEntry& entry : entries) {
    const std::string to = ApplyRenameMask(entry.name, mask);
    if (ctx.dos.Rename(JoinDosPath(dir, entry.name), to) != 0)
      ctx.err.Line("Duplicate file name or file not found");
  }
}

void CmdCopy(CommandContext& ctx, std::string_view args) {
  const CommandWords words = SplitCommandWords(args);
  const CopyNames names = SplitCopyNames(words.names);
  if (names.sources.empty() || names.tooMany) {
    ctx.err.Line(names.tooMany ? "Too many parameters" : "Required parameter missing");
    ctx.out.Line(FileCount(0, "copied"));
    return;
  }
  if (names.sources.size() > 1) {
    Concatenate(ctx, names, !words.Has("/B"));
    return;
  }
  const std::string& dest = names.target;
  std::string source = names.sources.front();
  if (const DosDevice device = DeviceAt(ctx.dos, source); device != DosDevice::None) {
    CopyFromDevice(ctx, device, source, dest);
    return;
  }
  const bool wild = HasDosWildcard(source);
  if (!wild && IsDosDirectory(ctx.dos, source)) source = JoinDosPath(source, "*.*");
  const auto entries = ctx.dos.Find(source, kAttrReadOnly);
  if (entries.empty()) {
    ctx.err.Line("File not found - " + names.sources.front());
    ctx.out.Line(FileCount(0, "copied"));
    return;
  }
  const bool many = HasDosWildcard(source);
  const std::string sourceDir = SplitDosPath(source).dir;
  if (const DosDevice device = DeviceAt(ctx.dos, dest); device != DosDevice::None) {
    const DeviceStream stream = OpenDeviceForWrite(device, dest, ctx.shell.console().fd());
    if (stream.fd < 0) {
      ctx.err.Line(stream.error);
      ctx.out.Line(FileCount(0, "copied"));
      return;
    }
    int copied = 0;
    for (const DosEntry& entry : entries) {
      if (many) ctx.out.Line(JoinDosPath(sourceDir, entry.name));
      if (PumpFile(entry.hostPath, stream.fd, false)) ++copied;
    }
    if (stream.owned) close(stream.fd);
    ctx.out.Line(FileCount(copied, "copied"));
    return;
  }
  // A directory takes each file under its own name; a name with wildcards
  // renames each; a plain name receives them all, joined as "+" joins them
  // (as text unless /B: one byte 26 at the end).
  const bool toDir = dest.empty() || (!HasDosWildcard(dest) && IsDosDirectory(ctx.dos, dest));
  if (many && !toDir && !HasDosWildcard(dest)) {
    CopyNames joined = names;
    joined.sources = {source};
    Concatenate(ctx, joined, !words.Has("/B"));
    return;
  }
  int copied = 0;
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
      ctx.err.Line("Invalid directory");
      continue;
    }
    std::error_code ec;
    if (resolved->exists && fs::equivalent(resolved->hostPath, entry.hostPath, ec)) {
      ctx.err.Line("File cannot be copied onto itself");
      continue;
    }
    if (!DosWritable(*resolved)) {
      ctx.err.Line("Access denied");
      continue;
    }
    if (!ctx.dos.HasRoomFor(*resolved, entry.size)) {
      ctx.err.Line("Insufficient disk space");
      continue;
    }
    if (!CopyBytes(entry.hostPath, *resolved, false)) {
      ctx.err.Line("File creation error");
      continue;
    }
    ++copied;
  }
  ctx.out.Line(FileCount(copied, "copied"));
}

void CmdType(CommandContext& ctx, std::string_view args) {
  const CommandWords words = SplitCommandWords(args);
  if (words.names.empty()) {
    ctx.err.Line("Required parameter missing");
    return;
  }
  const std::string& name = words.names.front();
  if (HasDosWildcard(name)) {
    ctx.err.Line("Invalid filename or file not found");
    return;
  }
  int fd = -1;
  bool owned = true;
  if (const DosDevice device = DeviceAt(ctx.dos, name); device != DosDevice::None) {
    const DeviceStream stream = OpenDeviceForRead(device, name, ctx.in);
    if (stream.fd < 0) {
      ctx.err.Line(stream.error);
      return;
    }
    fd = stream.fd;
    owned = stream.owned;
  } else {
    const auto resolved = ctx.dos.Resolve(name);
    std::error_code ec;
    if (!resolved || !resolved->exists || fs::is_directory(resolved->hostPath, ec)) {
      ctx.err.Line("File not found - " + name);
      return;
    }
    fd = open(resolved->hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      ctx.err.Line("Access denied");
      return;
    }
  }
  char buffer[65536];
  for (ssize_t n; (n = ReadRetrying(fd, buffer, sizeof buffer)) > 0;) {
    const std::string_view chunk(buffer, static_cast<std::size_t>(n));
    const std::size_t eof = chunk.find('\x1a');  // DOS text ends at byte 26
    ctx.out.Write(chunk.substr(0, eof));
    if (eof != std::string_view::npos) break;
  }
  if (owned) close(fd);
}

}  // namespace ql
