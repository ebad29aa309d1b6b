#include "shell/archive_unpack.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <vector>

#include "dos/dos_name.h"
#include "dos/dos_path.h"
#include "dos/dos_write.h"
#include "dos/work_area.h"
#include "host/process.h"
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

bool IsWorkingCode(int code) {
  return code == 0 || code == 1;  // both tools: 1 is a warning, the files are there
}

// What a failing exit code of the tool means, when it says.
std::string FailureReason(ProgramKind kind, int code) {
  if (kind == ProgramKind::Unzip && code == 50) return "disk full";
  if (kind == ProgramKind::Arj && code == 5) return "disk full";
  if (kind == ProgramKind::Arj && code == 3) return "CRC error";
  if (kind == ProgramKind::Unzip && code == 51) return "unexpected end of the archive";
  return {};
}

// Whether the call puts files on the drive (not a listing or a test).
bool Extracts(ProgramKind kind, const ArchiverCall& call) {
  if (kind == ProgramKind::Arj) return call.command == "X" || call.command == "E";
  for (const std::string& option : call.options)
    if (option.find_first_of("ltvpzZ", 1) != std::string::npos) return false;
  return true;
}

// The names in an open directory ("." and ".." aside) in byte order, in
// which the upper-case spelling of a name comes before its other ones.
std::vector<std::string> SortedNames(int dirFd) {
  std::vector<std::string> names;
  if (DIR* dir = fdopendir(dup(dirFd))) {
    while (const dirent* d = readdir(dir))
      if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0)
        names.emplace_back(d->d_name);
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string ErrorReason(int error) {
  if (error == ENOSPC || error == EDQUOT) return "disk full";
  if (error == EFBIG) return "file too large";
  return std::string("cannot write it: ") + std::strerror(error);
}

// One directory of the drive that entries go into.
struct Destination {
  std::string dosPath;  // "C:\EMTEX\BIN"
  DosNameIndex names;
  bool writable;
  int fd;      // open on the directory, or -1
  bool fresh;  // made by this install: what is in it came from the archive
};

struct Installer {
  DosMachine& dos;
  Output& out;
  InstallReport report;

  void Skip(const std::string& relative, const std::string& why) {
    out.Line("Not installed: " + relative + " (" + why + ")");
    report.skipped.push_back({relative, why});
  }

  // Moves a file in by rename over the old one, so it is replaced whole or
  // not at all; across file systems (a mount inside the drive) copied next
  // to it under a name DOS cannot see, then renamed. 0 or an errno.
  static int MoveFile(int fromDir, const std::string& fromName, const std::string& fromPath,
                      Destination& to, const std::string& toName, bool replace) {
    if (to.fd >= 0) {
      const int moved =
          replace ? renameat(fromDir, fromName.c_str(), to.fd, toName.c_str())
                  : renameat2(fromDir, fromName.c_str(), to.fd, toName.c_str(), RENAME_NOREPLACE);
      if (moved == 0) return 0;
      if (errno != EXDEV) return errno;
    }
    const std::string target = to.names.directory() + "/" + toName;
    std::string temp = to.names.directory() + "/.qlnew.XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) return errno;
    int error = 0;
    const int in = open(fromPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) error = errno;
    char buffer[65536];
    while (error == 0) {
      const ssize_t n = ReadRetrying(in, buffer, sizeof buffer);
      if (n < 0) error = errno;
      if (n <= 0) break;
      if (!WriteAll(fd, buffer, static_cast<std::size_t>(n))) error = errno;
    }
    struct stat st {};
    if (in >= 0) {
      if (error == 0 && fstat(in, &st) == 0) {
        fchmod(fd, (st.st_mode & 0777) | 0600);
        const timespec times[2] = {st.st_atim, st.st_mtim};
        futimens(fd, times);
      }
      close(in);
    }
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && !replace && access(target.c_str(), F_OK) == 0) error = EEXIST;
    if (error == 0 && rename(temp.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) unlink(temp.c_str());
    return error;
  }

  // Room on the drive (an image keeps count), the mode, the move. 0 or an
  // errno; ENOSPC when the drive has no room for it.
  int PlaceFile(int dirFd, const std::string& name, const std::string& from, Destination& to,
                const std::string& hostName, const std::optional<HostEntry>& there,
                const struct stat& st) {
    ResolvedPath target;
    target.drive = driveIndex;
    target.dosPath = JoinDosPath(to.dosPath, there ? there->dosName : hostName);
    target.hostPath = to.names.directory() + "/" + hostName;
    target.exists = there.has_value();
    if (!dos.HasRoomFor(target, static_cast<unsigned long long>(st.st_size))) return ENOSPC;
    // A file the archive made read-only is still the user's to replace.
    if ((st.st_mode & 0600) != 0600) fchmodat(dirFd, name.c_str(), (st.st_mode & 0777) | 0600, 0);
    return MoveFile(dirFd, name, from, to, hostName, there.has_value());
  }

  void Walk(const std::string& hostDir, Destination& to, const std::string& relative) {
    const int dirFd = open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (dirFd < 0) return;
    for (const std::string& name : SortedNames(dirFd)) {
      const std::string shownName = DosUpper(name);
      const std::string rel = relative.empty() ? shownName : relative + "\\" + shownName;
      const std::string from = hostDir + "/" + name;
      struct stat st {};
      if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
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
        Skip(rel, "name DOS cannot hold");
        continue;
      }
      const std::string upper = DosUpper(name);
      // A new directory holds only what this archive put there: a file goes
      // in under its upper-case name unless an earlier one took it.
      if (to.fresh && S_ISREG(st.st_mode) && to.writable) {
        const int error = PlaceFile(dirFd, name, from, to, upper, std::nullopt, st);
        if (error == 0) {
          ++report.installed;
          continue;
        }
        if (error != EEXIST) {
          Skip(rel, error == ENOSPC ? "disk full" : ErrorReason(error));
          continue;
        }
      }
      bool taken = false;
      const std::optional<HostEntry> there = to.names.LookUp(upper, &taken);
      std::string hostName = upper;
      if (there) {
        struct stat link {};
        if (lstat(there->path.c_str(), &link) != 0 || S_ISLNK(link.st_mode)) {
          Skip(rel, "a link of that name is on the drive");
          continue;
        }
        hostName = there->hostName;
      } else if (taken) {
        // Something DOS cannot see has the name: a link out of the drive.
        Skip(rel, "leads outside the drive");
        continue;
      }
      const std::string dosPath = JoinDosPath(to.dosPath, there ? there->dosName : upper);
      if (S_ISDIR(st.st_mode)) {
        if (there && !there->isDirectory) {
          Skip(rel, "clashes with a file");
          continue;
        }
        // A directory the drive lacks moves in whole, then its entries
        // get their DOS names where they are.
        if (!there && folderDrive && to.writable && to.fd >= 0 && dosPath.size() <= 3 + 63 &&
            renameat2(dirFd, name.c_str(), to.fd, upper.c_str(), RENAME_NOREPLACE) == 0) {
          Settle(to.names.directory() + "/" + upper, dosPath, rel);
          continue;
        }
        if (!there && dos.MakeDirectory(dosPath) != 0) {
          Skip(rel,
               dosPath.size() > 3 + 63 ? "path too long for DOS" : "cannot make the directory");
          continue;
        }
        const std::string hostPath = to.names.directory() + "/" + hostName;
        if (there && !dos.ReadyDirectory(driveIndex, hostPath)) {
          Skip(rel, "unreadable on the drive");
          continue;
        }
        Destination inner{
            dosPath, DosNameIndex(root, hostPath, !there), IsHostDirectoryWritable(hostPath),
            open(hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW), !there};
        Walk(from, inner, rel);
        if (inner.fd >= 0) close(inner.fd);
        continue;
      }
      if (there && there->isDirectory) {
        Skip(rel, "clashes with a directory");
        continue;
      }
      if (!to.writable || (there && (there->attributes & kAttrReadOnly))) {
        Skip(rel, "read-only on the drive");
        continue;
      }
      if (const int error = PlaceFile(dirFd, name, from, to, hostName, there, st)) {
        Skip(rel, error == ENOSPC   ? "disk full"
                  : error == EEXIST ? "clashes with a new entry on the drive"
                                    : ErrorReason(error));
        continue;
      }
      ++report.installed;
    }
    close(dirFd);
  }

  // What a directory moved in whole holds: each entry checked as above,
  // renamed to its DOS name in place, and taken out again when it cannot
  // stay (nothing DOS cannot see is left on the drive).
  void Settle(const std::string& hostDir, const std::string& dosDir, const std::string& relative) {
    const int dirFd = open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (dirFd < 0) return;
    const std::vector<std::string> names = SortedNames(dirFd);
    const auto drop = [&](const std::string& name, bool directory) {
      if (directory) {
        std::error_code ec;
        fs::remove_all(hostDir + "/" + name, ec);
      } else {
        unlinkat(dirFd, name.c_str(), 0);
      }
    };
    for (const std::string& name : names) {
      const std::string upper = DosUpper(name);
      const std::string rel = relative + "\\" + upper;
      struct stat st {};
      if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        Skip(rel, "unreadable");
        continue;
      }
      const bool directory = S_ISDIR(st.st_mode);
      std::string why;
      if (S_ISLNK(st.st_mode))
        why = "a link";
      else if (!directory && !S_ISREG(st.st_mode))
        why = "not a file";
      else if (!IsStorableDosName(name))
        why = "name DOS cannot hold";
      else if (directory && JoinDosPath(dosDir, upper).size() > 3 + 63)
        why = "path too long for DOS";
      if (!why.empty()) {
        Skip(rel, why);
        drop(name, directory);
        continue;
      }
      if (!directory && (st.st_mode & 0600) != 0600)
        fchmodat(dirFd, name.c_str(), (st.st_mode & 0777) | 0600, 0);
      if (name != upper &&
          renameat2(dirFd, name.c_str(), dirFd, upper.c_str(), RENAME_NOREPLACE) != 0) {
        // An earlier spelling of the same name is there already.
        struct stat there {};
        const int error = errno;
        if (error != EEXIST || fstatat(dirFd, upper.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
          Skip(rel, ErrorReason(error));
          drop(name, directory);
        } else if (directory != S_ISDIR(there.st_mode)) {
          Skip(rel, directory ? "clashes with a file" : "clashes with a directory");
          drop(name, directory);
        } else if (directory) {  // two spellings of one directory: one of them
          Destination into{JoinDosPath(dosDir, upper),
                           DosNameIndex(root, hostDir + "/" + upper, true), true,
                           openat(dirFd, upper.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), true};
          Walk(hostDir + "/" + name, into, rel);
          if (into.fd >= 0) close(into.fd);
          drop(name, true);
        } else if (renameat(dirFd, name.c_str(), dirFd, upper.c_str()) == 0) {
          ++report.installed;  // the later spelling replaces it, as it would on the drive
        } else {
          Skip(rel, ErrorReason(errno));
          drop(name, false);
        }
        continue;
      }
      if (directory)
        Settle(hostDir + "/" + upper, JoinDosPath(dosDir, upper), rel);
      else
        ++report.installed;
    }
    close(dirFd);
  }

  std::string root;  // the drive's host root
  int driveIndex = 0;
  // A folder, not a disk image (which counts the room of each file it gets).
  bool folderDrive = false;
};

// The host's names in the tools' output, made DOS names: the drives' roots,
// the archive, the private folder the tool unpacks into; and the names of
// the entries the tools print as they unpack them.
class OutputRewriter {
 public:
  OutputRewriter(ProgramKind kind, std::vector<std::pair<std::string, std::string>> paths,
                 std::string folder)
      : kind_(kind), paths_(std::move(paths)), folder_(std::move(folder)) {
    std::sort(paths_.begin(), paths_.end(),
              [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  }

  // One piece of output; lineStart when it begins a line.
  std::string Rewrite(std::string_view piece, bool lineStart) const {
    std::string text = HostPaths(std::string(piece));
    return lineStart ? EntryName(text) : text;
  }

  // How much of the end of text could be the start of a host path, to be
  // held back until more comes.
  std::size_t PendingPrefix(std::string_view text) const {
    std::size_t keep = 0;
    auto consider = [&](const std::string& path) {
      for (std::size_t n = std::min(path.size() - 1, text.size()); n > keep; --n)
        if (text.substr(text.size() - n) == std::string_view(path).substr(0, n)) {
          keep = n;
          break;
        }
    };
    consider(folder_);
    for (const auto& [host, dos] : paths_) consider(host);
    return keep;
  }

 private:
  static std::string DosName(std::string_view name) {
    std::string out = DosUpper(name);
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
  }

  // "  inflating: emtex/doc/readme.txt" (unzip), "Extracting EMTEX/TFM/X.TFM"
  // (arj): the entry's name as DOS shows it.
  std::string EntryName(const std::string& line) const {
    std::size_t start = 0, end = 0;
    if (kind_ == ProgramKind::Unzip) {
      const std::size_t colon = line.find(": ");
      if (colon == std::string::npos) return line;
      const std::size_t word = line.find_first_not_of(' ');
      static constexpr std::string_view kVerbs[] = {
          "inflating",   "extracting", "creating",  "linking", "exploding",
          "unshrinking", "unreducing", "expanding", "testing", "skipping"};
      if (word >= colon ||
          std::find(std::begin(kVerbs), std::end(kVerbs),
                    std::string_view(line).substr(word, colon - word)) == std::end(kVerbs))
        return line;
      start = colon + 2;
      end = line.find_last_not_of(" \r\n");
      end = end == std::string::npos || end < start ? start : end + 1;
    } else {
      for (const char* verb : {"Extracting ", "Testing ", "Skipping "})
        if (line.rfind(verb, 0) == 0) start = std::strlen(verb);
      end = line.find_first_of(start == 0 ? " ,\b\r" : " \b\r", start);
      if (end == std::string::npos) end = line.size();
      // A question starts with the entry's name: "EMTEX/TFM/X.TFM, Create ..."
      if (start == 0 && line.substr(0, end).find('/') == std::string::npos) return line;
    }
    return line.substr(0, start) + DosName(std::string_view(line).substr(start, end - start)) +
           line.substr(end);
  }

  std::string HostPaths(const std::string& text) const {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
      bool replaced = false;
      if (text.compare(i, folder_.size(), folder_) == 0) {
        i += folder_.size();
        if (i < text.size() && text[i] == '/') ++i;
        replaced = true;
      } else {
        for (const auto& [host, dos] : paths_) {
          if (text.compare(i, host.size(), host) != 0) continue;
          const std::size_t after = i + host.size();
          if (after < text.size() && text[after] != '/' &&
              !std::isspace(static_cast<unsigned char>(text[after])) && text[after] != ',' &&
              text[after] != '.' && text[after] != ':')
            continue;
          std::size_t end = after;
          while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) &&
                 text[end] != ',')
            ++end;
          out += dos;
          std::string rest = DosName(std::string_view(text).substr(after, end - after));
          if (!rest.empty() && rest[0] == '\\' && !dos.empty() && dos.back() == '\\')
            rest.erase(0, 1);
          out += rest;
          i = end;
          replaced = true;
          break;
        }
      }
      if (!replaced) out += text[i++];
    }
    return out;
  }

  ProgramKind kind_;
  std::vector<std::pair<std::string, std::string>> paths_;  // host root -> "C:\"
  std::string folder_;
};

// Copies what a tool writes to its destination as it comes, rewritten; a
// line that has not ended is passed on once the tool pauses (a question).
class OutputPump {
 public:
  OutputPump(const OutputRewriter& rewriter, Output& out) : rewriter_(rewriter), out_(out) {}
  ~OutputPump() { Finish(); }
  OutputPump(const OutputPump&) = delete;
  OutputPump& operator=(const OutputPump&) = delete;

  // How the tool's output comes here: output to the console, errors to
  // this program's.
  Capture ForTool() {
    Capture capture;
    capture.onOutput = [this](int stream, std::string_view bytes) {
      return Take(stream == 1 ? 0 : 1, bytes);
    };
    capture.onPause = [this] { Pause(); };
    capture.pauseMs = 40;
    return capture;
  }

  // After the tool has ended: everything it wrote is passed on.
  void Finish() {
    for (int i = 0; i < 2; ++i) {
      std::string batch;
      Add(streams_[i], streams_[i].pending, batch);
      streams_[i].pending.clear();
      Flush(i == 0, batch);
    }
  }

 private:
  struct Stream {
    std::string pending;
    bool lineStart = true;
  };

  // Rewritten text goes into batch, which is written at once.
  void Add(Stream& s, std::string_view text, std::string& batch) {
    if (text.empty()) return;
    batch += rewriter_.Rewrite(text, s.lineStart);
    s.lineStart = text.back() == '\n';
  }
  void Flush(bool toConsole, std::string& batch) {
    if (batch.empty()) return;
    if (toConsole)
      out_.Write(batch);
    else
      WriteAll(2, batch);
    batch.clear();
  }

  // Whole lines go on at once; whether a part line waits for a pause.
  bool Take(int i, std::string_view bytes) {
    Stream& s = streams_[i];
    s.pending.append(bytes);
    const std::size_t lastLine = s.pending.rfind('\n');
    if (lastLine != std::string::npos) {
      std::string batch;
      std::size_t from = 0;
      while (from <= lastLine) {
        const std::size_t end = s.pending.find('\n', from) + 1;
        Add(s, std::string_view(s.pending).substr(from, end - from), batch);
        from = end;
      }
      s.pending.erase(0, from);
      Flush(i == 0, batch);
      // The tools write a line at a time; a moment's wait lets lines
      // gather, so thousands of them cost a few reads, not a wake-up each.
      if (bytes.size() < 4096) usleep(1000);
    }
    return !streams_[0].pending.empty() || !streams_[1].pending.empty();
  }

  // A pause: show what has come, but no half host path.
  void Pause() {
    for (int i = 0; i < 2; ++i) {
      Stream& s = streams_[i];
      std::string batch;
      const std::size_t keep = rewriter_.PendingPrefix(s.pending);
      Add(s, std::string_view(s.pending).substr(0, s.pending.size() - keep), batch);
      s.pending.erase(0, s.pending.size() - keep);
      Flush(i == 0, batch);
    }
  }

  const OutputRewriter& rewriter_;
  Output& out_;
  Stream streams_[2];
};

std::string CountText(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

InstallReport InstallUnpacked(DosMachine& dos, const std::string& tempRoot,
                              const std::string& target, Output& out) {
  Installer installer{dos, out, {}, {}, 0};
  const std::optional<ResolvedPath> at = dos.Resolve(target);
  if (!at || !at->exists || !(at->attributes & kAttrDirectory)) return installer.report;
  const std::optional<ResolvedPath> root =
      dos.Resolve(std::string(1, static_cast<char>('A' + at->drive)) + ":\\");
  installer.root = root->hostPath;
  installer.driveIndex = at->drive;
  // Folders have room for anything; an image drive says so only for what fits.
  installer.folderDrive = dos.HasRoomFor(*root, ~0ULL);
  Destination to{at->dosPath, DosNameIndex(installer.root, at->hostPath),
                 IsHostDirectoryWritable(at->hostPath),
                 open(at->hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW),
                 false};
  installer.Walk(tempRoot, to, "");
  if (to.fd >= 0) close(to.fd);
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
  const int drive = DosUpper(target.substr(0, 1))[0] - 'A';
  const ProgramInput input(ctx);
  const bool extracts = Extracts(kind, call);
  // Every drive's root, to show host paths in the tools' output as DOS paths.
  std::vector<std::pair<std::string, std::string>> roots;
  for (int d = 0; d < 26; ++d) {
    const std::string letter = std::string(1, static_cast<char>('A' + d)) + ":\\";
    if (!ctx.dos.DriveExists(d)) continue;
    if (const auto root = ctx.dos.Resolve(letter)) roots.emplace_back(root->hostPath, letter);
  }

  int level = 0;
  const std::string archiveDir = SplitDosPath(call.archive).dir;
  for (const DosEntry& archive : archives) {
    ArchiveResult result;
    result.archive = DosUpper(JoinDosPath(archiveDir, archive.name));
    if (const auto resolved = ctx.dos.Resolve(result.archive)) result.archive = resolved->dosPath;
    const std::string& shown = result.archive;
    std::string error;
    WorkArea* area = ctx.dos.WorkAreaOf(drive, error);
    const WorkFolder job(area ? area->NewFolder(error) : std::string());
    if (!job.ok()) {
      result.failure = "no room to unpack it on drive " + target.substr(0, 2) + " (" + error + ")";
      ctx.out.Line("Nothing installed from " + shown + ": " + result.failure);
      result.level = kCannotStartLevel;
      ctx.shell.RecordArchive(std::move(result));
      return kCannotStartLevel;
    }
    ProcessSpec process;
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
    process.cwd = job.path();
    process.in = input.fd();
    const OutputRewriter rewriter(kind, roots, job.path());
    OutputPump pump(rewriter, ctx.out);
    const HostResult ran = RunHostProcess(process, pump.ForTool());
    pump.Finish();
    if (!ran.started) {
      ctx.out.Line("Cannot run " + tool + ": " + ran.error);
      return kCannotStartLevel;
    }
    int code = ran.signal != 0 ? 128 + ran.signal : ran.exitCode;
    if (!IsWorkingCode(code)) {
      const std::string why = FailureReason(kind, code);
      result.failure =
          tool + " ended with code " + std::to_string(code) + (why.empty() ? "" : " (" + why + ")");
      ctx.out.Line("Nothing installed from " + shown + ": " + result.failure);
    } else if (extracts) {
      InstallReport report = InstallUnpacked(ctx.dos, job.path(), target, ctx.out);
      result.installed = report.installed;
      result.skipped = std::move(report.skipped);
      ctx.out.Line(shown + ": " +
                   CountText(static_cast<std::size_t>(result.installed), "file", "files") +
                   " installed, " + std::to_string(result.skipped.size()) + " not installed");
      if (!result.skipped.empty()) code = std::max(code, 1);
    }
    result.level = code;
    if (extracts || !result.failure.empty()) ctx.shell.RecordArchive(std::move(result));
    level = std::max(level, code);
    if (ran.interrupted) {
      ctx.shell.Break();
      break;
    }
  }
  return level;
}

}  // namespace ql
