#include "shell/archive_unpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <vector>

#include "platform/dos_name.h"
#include "platform/dos_path.h"
#include "platform/dos_write.h"
#include "shell/command_line.h"
#include "shell/host_process.h"
#include "shell/program_launcher.h"

namespace ql {

namespace fs = std::filesystem;

namespace {

constexpr int kUnzipNotFound = 9;
constexpr int kArjFatal = 2;

struct ArchiverCall {
  std::string command;               // arj's command letter
  std::vector<std::string> options;  // switches handed on
  std::string archive;               // DOS path, may hold wildcards
  std::vector<std::string> members;  // names inside the archive
  std::string target;                // DOS directory, empty for the current one
  std::string error;
};

std::string ToLowerAscii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Switches that would make the host program write elsewhere than into its
// working directory: unzip's -d (taken over here) and -: (allows ".."), arj's
// work and target directory switches.
bool UnsafeSwitch(ProgramKind kind, const std::string& option) {
  const std::string lower = ToLowerAscii(option);
  // unzip takes its target glued to the switch too ("-d/tmp"); the lone
  // "-d" is handled by the caller, which resolves its folder on the drive.
  if (kind == ProgramKind::Unzip)
    return lower.find(':') != std::string::npos || option.find('d') != std::string::npos;
  return lower.starts_with("-w") || lower.starts_with("-jw") || lower.starts_with("-h");
}

// Switches before the archive name stay there; what follows the archive
// (member names, unzip's "-x" list) keeps its order after it.
ArchiverCall ParseCall(ProgramKind kind, const std::vector<std::string>& args) {
  ArchiverCall call;
  bool haveCommand = kind != ProgramKind::Arj;
  bool haveArchive = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool option = arg.size() > 1 && arg[0] == '-';
    if (option && kind == ProgramKind::Unzip && arg == "-d") {
      if (i + 1 < args.size()) call.target = args[++i];
      continue;
    }
    if (option && UnsafeSwitch(kind, arg)) {
      call.error = "the switch " + arg + " is not allowed here";
      return call;
    }
    if (!haveArchive && option) {
      call.options.push_back(arg);
    } else if (!haveCommand) {
      call.command = DosUpper(arg);
      haveCommand = true;
    } else if (!haveArchive) {
      call.archive = arg;
      haveArchive = true;
    } else if (kind == ProgramKind::Arj && call.target.empty() && call.members.empty() &&
               !arg.empty() && (arg.back() == '\\' || arg.back() == '/' || arg.back() == ':')) {
      call.target = arg;  // arj's base directory, resolved on the drive
    } else {
      call.members.push_back(arg);
    }
  }
  if (!haveCommand) {
    call.error = "no command given";
  } else if (kind == ProgramKind::Arj && call.command != "X" && call.command != "E" &&
             call.command != "L" && call.command != "V" && call.command != "T") {
    call.error = "only the commands X, E, L, V and T are run on this host";
  } else if (!haveArchive) {
    call.error = "no archive given";
  }
  return call;
}

// Whether the script's switches already answer arj's questions: -y in any
// case, or -y+ (arj toggles a doubled -y off, so one must never be added), or
// refuse to: -y-.
bool ArjYesGiven(const std::vector<std::string>& options) {
  for (const std::string& option : options) {
    const std::string lower = ToLowerAscii(option);
    if (lower == "-y" || lower == "-y+" || lower == "-y-") return true;
  }
  return false;
}

// The target directory, made when missing as the tools do: arj makes its
// base directory with every missing parent, unzip the last part of -d only.
// Confined to the drive; new names in upper case. nullopt when it cannot be.
std::optional<std::string> TargetDirectory(DosMachine& dos, ProgramKind kind,
                                           const std::string& path) {
  const auto strip = [](std::string p) {  // "NAME\" is NAME, but "C:\" stays
    while (p.size() > 1 && (p.back() == '\\' || p.back() == '/') && p[p.size() - 2] != ':')
      p.pop_back();
    return p;
  };
  std::string at = strip(path);
  std::vector<std::string> missing;  // names to make, the deepest first
  for (;;) {
    const std::optional<ResolvedPath> resolved = dos.Resolve(at);
    if (resolved && resolved->exists) {
      if (!(resolved->attributes & kAttrDirectory)) return std::nullopt;
      at = resolved->dosPath;
      break;
    }
    const DosPathParts parts = SplitDosPath(at);
    if (parts.name.empty() || parts.name == "." || parts.name == ".." ||
        (kind != ProgramKind::Arj && !missing.empty()))
      return std::nullopt;
    missing.push_back(parts.name);
    at = parts.dir.empty() ? "." : strip(parts.dir);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    at = JoinDosPath(at, *it);
    if (dos.MakeDirectory(at) != 0) return std::nullopt;
  }
  const std::optional<ResolvedPath> made = dos.Resolve(at);
  if (!made || !made->exists || !(made->attributes & kAttrDirectory)) return std::nullopt;
  return made->dosPath;
}

std::vector<DosEntry> FindArchives(const DosMachine& dos, const std::string& archive,
                                   ProgramKind kind) {
  auto found = dos.Find(archive, kAttrReadOnly);
  if (found.empty() && !HasDosWildcard(archive) &&
      SplitDosPath(archive).name.find('.') == std::string::npos)
    found = dos.Find(archive + (kind == ProgramKind::Arj ? ".ARJ" : ".ZIP"), kAttrReadOnly);
  return found;
}

std::string CurrentDosDirectory(const DosMachine& dos) {
  const int drive = dos.CurrentDrive();
  return std::string(1, static_cast<char>('A' + drive)) + ":\\" + dos.CurrentDirectory(drive);
}

bool IsWorkingCode(ProgramKind kind, int code) {
  (void)kind;
  return code == 0 || code == 1;  // both tools: 1 is a warning, the files are there
}

struct Installer {
  DosMachine& dos;
  Output& out;
  InstallReport report;

  void Skip(const std::string& relative, const std::string& why) {
    out.Line("Not installed: " + relative + " (" + why + ")");
    ++report.skipped;
  }

  // Copies next to the destination under a name DOS cannot see, then renames
  // it into place, so an existing file is replaced whole or not at all.
  bool PlaceFile(const std::string& from, const std::string& to) {
    const std::string dir = fs::path(to).parent_path().string();
    std::string temp = dir + "/.qlnew.XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    bool ok = true;
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) ok = false;
    char buffer[65536];
    while (ok) {
      const ssize_t n = read(in, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      for (ssize_t done = 0; ok && done < n;) {
        const ssize_t w = write(fd, buffer + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) ok = false;
        done += w > 0 ? w : 0;
      }
    }
    struct stat st {};
    if (in >= 0) {
      if (ok && fstat(in, &st) == 0) {
        fchmod(fd, (st.st_mode & 0777) | 0600);
        const timespec times[2] = {st.st_atim, st.st_mtim};
        futimens(fd, times);
      }
      close(in);
    }
    if (close(fd) != 0) ok = false;
    if (ok && rename(temp.c_str(), to.c_str()) != 0) ok = false;
    if (!ok) unlink(temp.c_str());
    return ok;
  }

  void Walk(const fs::path& hostDir, const std::string& dosDir, const std::string& relative) {
    std::error_code ec;
    std::vector<fs::path> children;
    for (fs::directory_iterator it(hostDir, ec), end; !ec && it != end; it.increment(ec))
      children.push_back(it->path());
    std::sort(children.begin(), children.end());
    for (const fs::path& child : children) {
      const std::string name = child.filename().string();
      const std::string rel = relative.empty() ? name : relative + "\\" + name;
      struct stat st {};
      if (lstat(child.c_str(), &st) != 0) {
        Skip(rel, "unreadable");
        continue;
      }
      if (S_ISLNK(st.st_mode)) {
        Skip(rel, "a link");
        continue;
      }
      if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
        Skip(rel, "not a file");
        continue;
      }
      if (!IsStorableDosName(name)) {
        Skip(rel, "not a DOS name");
        continue;
      }
      const std::string dosPath = JoinDosPath(dosDir, name);
      auto resolved = dos.Resolve(dosPath);
      if (!resolved) {
        Skip(rel, "no place for it on the drive");
        continue;
      }
      struct stat there {};
      const bool present = lstat(resolved->hostPath.c_str(), &there) == 0;
      if (present && S_ISLNK(there.st_mode)) {
        Skip(rel, "a link of that name is on the drive");
        continue;
      }
      if (S_ISDIR(st.st_mode)) {
        if (present && !S_ISDIR(there.st_mode)) {
          Skip(rel, "a file of that name is on the drive");
          continue;
        }
        if (!present) {
          if (dos.MakeDirectory(resolved->dosPath) != 0 ||
              !(resolved = dos.Resolve(resolved->dosPath)) || !resolved->exists) {
            Skip(rel, "cannot make the directory");
            continue;
          }
        }
        Walk(child, resolved->dosPath, rel);
        continue;
      }
      if (present && S_ISDIR(there.st_mode)) {
        Skip(rel, "a directory of that name is on the drive");
        continue;
      }
      if (!DosWritable(*resolved)) {
        Skip(rel, "read-only on the drive");
        continue;
      }
      if (!dos.HasRoomFor(*resolved, static_cast<unsigned long long>(st.st_size))) {
        Skip(rel, "disk full");
        continue;
      }
      if (!PlaceFile(child.string(), resolved->hostPath)) {
        Skip(rel, "cannot write it");
        continue;
      }
      ++report.installed;
    }
  }
};

}  // namespace

InstallReport InstallUnpacked(DosMachine& dos, const std::string& tempRoot,
                              const std::string& target, Output& out) {
  Installer installer{dos, out, {}};
  installer.Walk(tempRoot, target, "");
  return installer.report;
}

int RunArchiver(CommandContext& ctx, ProgramKind kind, const std::string& hostProgram,
                std::string_view rest) {
  const std::string tool = kind == ProgramKind::Arj ? "arj" : "unzip";
  const int notFound = kind == ProgramKind::Arj ? kArjFatal : kUnzipNotFound;
  const ArchiverCall call = ParseCall(kind, SplitArguments(rest));
  if (!call.error.empty()) {
    ctx.out.Line(tool + ": " + call.error);
    return notFound;
  }
  const auto archives = FindArchives(ctx.dos, call.archive, kind);
  if (archives.empty()) {
    ctx.out.Line(tool + ": cannot find " + call.archive);
    return notFound;
  }
  std::string target = CurrentDosDirectory(ctx.dos);
  if (!call.target.empty()) {
    const std::optional<std::string> made = TargetDirectory(ctx.dos, kind, call.target);
    if (!made) {
      ctx.out.Line(tool + ": cannot make the directory " + call.target);
      return notFound;
    }
    target = *made;
  }
  const ProgramInput input(ctx);

  int level = 0;
  const std::string archiveDir = SplitDosPath(call.archive).dir;
  for (const DosEntry& archive : archives) {
    const std::string shown = JoinDosPath(archiveDir, archive.name);
    PrivateTempDir temp;
    const std::string root = temp.path() + "/root";
    if (!temp.ok() || mkdir(root.c_str(), 0700) != 0) {
      ctx.out.Line(tool + ": no temporary directory for " + shown);
      return kCannotStartLevel;
    }
    HostProcess process;
    process.argv.push_back(hostProgram);
    if (kind == ProgramKind::Arj) process.argv.push_back(call.command);
    process.argv.insert(process.argv.end(), call.options.begin(), call.options.end());
    // arj asks before it makes a directory unless told not to, and at the
    // end of its input it fails. It unpacks into an empty directory of its
    // own here, so with nothing to answer, yes is the only answer; a -y of
    // the script's own stays as given (a second one would cancel it).
    if (kind == ProgramKind::Arj && input.keyless() && !ArjYesGiven(call.options))
      process.argv.push_back("-y");
    process.argv.push_back(archive.hostPath);
    process.argv.insert(process.argv.end(), call.members.begin(), call.members.end());
    process.env = SessionEnvironment(ctx.dos);
    // Both tools take more switches from these, past every check above.
    for (const char* name : {"UNZIP", "UNZIPOPT", "ZIPINFO", "ZIPINFOOPT", "ARJ_SW"})
      RemoveEnvEntry(process.env, name);
    process.cwd = root;
    process.in = input.fd();
    process.out = ctx.out.fd();
    const HostResult result = RunHostProcess(process);
    if (!result.started) {
      ctx.out.Line("Cannot run " + tool + ": " + result.error);
      return kCannotStartLevel;
    }
    int code = result.signal != 0 ? 128 + result.signal : result.exitCode;
    if (!IsWorkingCode(kind, code)) {
      ctx.out.Line("Nothing installed from " + shown + ": " + tool + " ended with code " +
                   std::to_string(code));
    } else {
      const InstallReport report = InstallUnpacked(ctx.dos, root, target, ctx.out);
      if (report.skipped > 0) {
        ctx.out.Line(std::to_string(report.skipped) + " entries of " + shown +
                     " were not installed");
        code = std::max(code, 1);
      }
    }
    level = std::max(level, code);
    if (result.signal == SIGINT) {
      ctx.shell.EndAllBatches();
      break;
    }
  }
  return level;
}

}  // namespace ql
