#include "shell/archive_move_in.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "dos/dos_name.h"
#include "dos/dos_path.h"
#include "host/process.h"

namespace ql {

namespace fs = std::filesystem;

namespace {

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

std::string ReasonForErrno(int error) {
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
      if (!IsValidDosName(name)) {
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
          Skip(rel, error == ENOSPC ? "disk full" : ReasonForErrno(error));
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
                                    : ReasonForErrno(error));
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
      else if (!IsValidDosName(name))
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
          Skip(rel, ReasonForErrno(error));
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
          Skip(rel, ReasonForErrno(errno));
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

}  // namespace ql
