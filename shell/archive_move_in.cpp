#include "shell/archive_move_in.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <unordered_map>

#include "dos/dos_name.h"
#include "dos/dos_path.h"
#include "host/directory_entries.h"
#include "host/process.h"
#include "shell/archive_listing.h"

namespace ql {

namespace {

// Whether the archiver makes the entry the owner's to read and write (under
// a umask that leaves the owner both): the mode an archive made on Unix
// keeps, or the read-only bit of one made on DOS, says so.
bool OwnerMayWrite(const ArchiveEntry& entry) {
  if (entry.folder) return true;
  if (entry.unixMode >= 0) return (entry.unixMode & 0600) == 0600;
  return entry.dosAttributes >= 0 && !(entry.dosAttributes & kAttrReadOnly);
}

// This process's umask, read without changing it; nullopt when the system
// does not tell.
std::optional<mode_t> CurrentUmask() {
  const int fd = OpenRetrying("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[4096];
  const ssize_t n = ReadRetrying(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return std::nullopt;
  text[n] = 0;
  const char* at = std::strstr(text, "\nUmask:");
  if (!at) return std::nullopt;
  return static_cast<mode_t>(std::strtoul(at + 7, nullptr, 8));
}

int OpenDirectoryAt(int dirFd, const std::string& name) {
  return openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
}

std::string ReasonForErrno(int error) {
  if (error == ENOSPC || error == EDQUOT) return "disk full";
  if (error == EFBIG) return "file too large";
  return std::string("cannot write it: ") + std::strerror(error);
}

// What the archive's own directory adds to what was unpacked, read only
// when needed: the DOS attributes of entries made on DOS (read once, only
// those with bits to give), and the order of names that come to one DOS
// name (read at the first such pair).
class ArchiveFacts {
 public:
  explicit ArchiveFacts(const ArchiveSource* source) : source_(source) {
    if (!source_) return;
    const std::optional<mode_t> umaskBits = CurrentUmask();
    bool writable = umaskBits && (*umaskBits & 0600) == 0;
    const bool read =
        ForEachArchiveEntry(source_->kind, source_->hostPath, [&](const ArchiveEntry& entry) {
          constexpr int kGiven = kAttrReadOnly | kAttrHidden | kAttrSystem;
          if (entry.dosAttributes > 0 && (entry.dosAttributes & kGiven))
            attributes_[UnpackedName(entry.name)] = entry.dosAttributes & kGiven;
          writable = writable && OwnerMayWrite(entry);
        });
    ownerWritable_ = read && writable;
  }

  // Whether the archiver made every file the owner's to write (so none
  // needs looking at for that); false when the archive does not say.
  bool OwnerWritable() const { return ownerWritable_; }

  // Whether any entry has read-only, hidden or system bits to give.
  bool AnyAttributes() const { return !attributes_.empty(); }

  // The read-only, hidden and system bits of an entry, 0 when none.
  int Attributes(const std::string& unpacked) const {
    const auto it = attributes_.find(unpacked);
    return it == attributes_.end() ? 0 : it->second;
  }

  // The files of the archive that come to this one's DOS name, in the
  // archive's order; empty when the archive does not say.
  const std::vector<std::string>& Spellings(const std::string& unpacked) {
    if (!read_ && source_) {
      read_ = true;
      ForEachArchiveEntry(source_->kind, source_->hostPath, [&](const ArchiveEntry& entry) {
        if (entry.folder) return;
        std::string name = UnpackedName(entry.name);
        std::vector<std::string>& names = spellings_[DosUpper(name)];
        if (std::find(names.begin(), names.end(), name) == names.end())
          names.push_back(std::move(name));
      });
      std::erase_if(spellings_, [](const auto& group) { return group.second.size() < 2; });
    }
    static const std::vector<std::string> kNone;
    const auto it = spellings_.find(DosUpper(unpacked));
    return it == spellings_.end() ? kNone : it->second;
  }

 private:
  const ArchiveSource* source_;
  bool ownerWritable_ = false;
  std::unordered_map<std::string, int> attributes_;
  bool read_ = false;
  std::unordered_map<std::string, std::vector<std::string>> spellings_;
};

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
  ArchiveFacts& facts;
  InstallReport report;
  std::string root;  // the drive's host root
  int driveIndex = 0;
  // A folder, not a disk image (which counts the room of each file it gets).
  bool folderDrive = false;
  std::set<std::string> reported;  // DOS names whose spellings were told of
  std::set<ino_t> normalized;      // directories done, which may be met again
  // The files below each directory Normalize was sure of, by inode.
  std::unordered_map<ino_t, int> filesBelow;

  void Skip(const std::string& relative, const std::string& why, const std::string& stored) {
    report.skipped.push_back({relative, why, stored});
  }

  // First, the archive's own rules, whatever the drive holds: what the
  // archiver unpacked gets DOS names where it is (from, at fromPath), or is
  // taken out with its reason, so that only what may be installed is left.
  // With to other than from (a second spelling of a directory), the
  // entries move into to. dosDir is where they are to go on the drive.
  // Renamed entries may be met again under their new names: they are then
  // DOS names already, and nothing more is done with them.
  // Returns how many files are left below from, where that is sure: none of
  // its entries was renamed, merged or replaced (a renamed one may be met
  // twice). The directories it is sure of keep their count in filesBelow.
  std::optional<int> Normalize(int from, const std::string& fromPath, int to,
                               const std::string& toPath, const std::string& dosDir,
                               const std::string& relative, const std::string& stored) {
    const bool inPlace = from == to;
    // What moves into to from elsewhere is no longer in its count.
    struct stat target {};
    if (!inPlace && fstat(to, &target) == 0) filesBelow.erase(target.st_ino);
    std::optional<int> files = 0;
    const auto add = [&files](std::optional<int> more) {
      files = files && more ? std::optional<int>(*files + *more) : std::nullopt;
    };
    ForEachDirectoryEntry(from, [&](const char* entry, unsigned char type, ino_t ino) {
      const std::string name = entry;
      const std::string upper = DosUpper(name);
      const auto unpacked = [&] { return stored.empty() ? name : stored + "/" + name; };
      // A file that has its DOS name already, where it is, and that the
      // archiver made the owner's to write needs nothing looked up.
      if (type == DT_REG && inPlace && name == upper && facts.OwnerWritable() &&
          IsValidDosName(name)) {
        if (facts.AnyAttributes())
          if (const int bits = facts.Attributes(unpacked()))
            WriteDosAttributes(toPath + "/" + upper, bits | kAttrArchive);
        add(1);
        return;
      }
      const std::string rel = relative.empty() ? upper : relative + "\\" + upper;
      // Neither does a directory of that kind, unless it is too deep.
      if (type == DT_DIR && inPlace && name == upper && IsValidDosName(name) &&
          JoinDosPath(dosDir, upper).size() <= kLongestDosPath) {
        if (!normalized.insert(ino).second) {
          // Done already: moved in from a second spelling of this directory
          // before it was read, or renamed here and met again.
          const auto known = filesBelow.find(ino);
          add(known == filesBelow.end() ? std::nullopt : std::optional<int>(known->second));
          return;
        }
        const int inner = OpenDirectoryAt(from, name);
        if (inner < 0) {
          add(std::nullopt);
          return;
        }
        const std::optional<int> below =
            Normalize(inner, toPath + "/" + upper, inner, toPath + "/" + upper,
                      JoinDosPath(dosDir, upper), rel, unpacked());
        close(inner);
        if (below) filesBelow[ino] = *below;
        add(below);
        return;
      }
      // From here on something may be renamed, moved or dropped: the count
      // is had by looking.
      files = std::nullopt;
      NormalizeEntry(from, fromPath, to, toPath, dosDir, entry, name, upper, rel, unpacked());
    });
    return files;
  }

  void NormalizeEntry(int from, const std::string& fromPath, int to, const std::string& toPath,
                      const std::string& dosDir, const char* entry, const std::string& name,
                      const std::string& upper, const std::string& rel,
                      const std::string& unpacked) {
    const bool inPlace = from == to;
    const auto drop = [&](bool directory) {
      if (directory) {
        std::error_code ec;
        std::filesystem::remove_all(fromPath + "/" + name, ec);
      } else {
        unlinkat(from, entry, 0);
      }
    };
    struct stat st {};
    if (fstatat(from, entry, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      Skip(rel, "unreadable", unpacked);
      return;
    }
    const bool directory = S_ISDIR(st.st_mode);
    if (directory && inPlace && name == upper && !normalized.insert(st.st_ino).second) return;
    std::string why;
    if (S_ISLNK(st.st_mode))
      why = "a link";
    else if (!directory && !S_ISREG(st.st_mode))
      why = "not a file";
    else if (!IsValidDosName(name))
      why = "name DOS cannot hold";
    else if (directory && JoinDosPath(dosDir, upper).size() > kLongestDosPath)
      why = "path too long for DOS";
    if (!why.empty()) {
      Skip(rel, why, unpacked);
      drop(directory);
      return;
    }
    if (directory) {
      const std::string innerPath = toPath + "/" + upper;
      if (inPlace && name == upper) {
        const int inner = OpenDirectoryAt(from, name);
        if (inner >= 0) {
          Normalize(inner, innerPath, inner, innerPath, JoinDosPath(dosDir, upper), rel, unpacked);
          close(inner);
        }
        return;
      }
      if (renameat2(from, entry, to, upper.c_str(), RENAME_NOREPLACE) == 0) {
        const int inner = OpenDirectoryAt(to, upper);
        if (inner >= 0) {
          struct stat moved {};
          if (fstat(inner, &moved) == 0) normalized.insert(moved.st_ino);
          Normalize(inner, innerPath, inner, innerPath, JoinDosPath(dosDir, upper), rel, unpacked);
          close(inner);
        }
        return;
      }
      // Two spellings of one directory are one directory.
      const int renameError = errno;
      const int inner = renameError == EEXIST ? OpenDirectoryAt(to, upper) : -1;
      const int error = inner < 0 && renameError == EEXIST ? errno : renameError;
      if (inner < 0) {
        Skip(rel, error == ENOTDIR ? "clashes with a file" : ReasonForErrno(error), unpacked);
        drop(true);
        return;
      }
      const int source = OpenDirectoryAt(from, name);
      if (source >= 0) {
        Normalize(source, fromPath + "/" + name, inner, innerPath, JoinDosPath(dosDir, upper), rel,
                  unpacked);
        close(source);
      }
      close(inner);
      drop(true);
      return;
    }
    // A file the archive made read-only on the host is still the user's
    // to replace; DOS's own attributes are given below.
    if ((st.st_mode & 0600) != 0600) fchmodat(from, entry, (st.st_mode & 0777) | 0600, 0);
    if ((!inPlace || name != upper) &&
        renameat2(from, entry, to, upper.c_str(), RENAME_NOREPLACE) != 0) {
      const int error = errno;
      struct stat there {};
      if (error != EEXIST || fstatat(to, upper.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
        Skip(rel, ReasonForErrno(error), unpacked);
        drop(false);
        return;
      }
      if (S_ISDIR(there.st_mode)) {
        Skip(rel, "clashes with a directory", unpacked);
        drop(false);
        return;
      }
      // Two spellings of one DOS name: the later in the archive replaces
      // the earlier, as it would on DOS. Without the archive's word, the
      // one met last.
      const std::vector<std::string>& spellings = facts.Spellings(unpacked);
      const bool later = spellings.empty() || spellings.back() == unpacked;
      if (reported.insert(DosUpper(unpacked)).second)
        for (const std::string& spelling : spellings)
          if (spelling != spellings.back())
            Skip(rel, "replaced by a later entry of the same DOS name", spelling);
      if (spellings.empty())
        Skip(rel, "replaced by a later entry of the same DOS name", std::string());
      if (!later) {
        drop(false);
        return;
      }
      if (renameat(from, entry, to, upper.c_str()) != 0) {
        Skip(rel, ReasonForErrno(errno), unpacked);
        drop(false);
        return;
      }
    }
    if (const int bits = facts.Attributes(unpacked))
      WriteDosAttributes(toPath + "/" + upper, bits | kAttrArchive);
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
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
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

  // Room on the drive (an image keeps count), the move. 0 or an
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
    return MoveFile(dirFd, name, from, to, hostName, there.has_value());
  }

  // The files below a directory that moved in whole: as Normalize counted
  // them, or else by looking.
  int FilesBelow(int dirFd, ino_t ino) const {
    if (const auto known = filesBelow.find(ino); known != filesBelow.end()) return known->second;
    return CountFiles(dirFd);
  }

  static int CountFiles(int dirFd) {
    int n = 0;
    ForEachDirectoryEntry(dirFd, [&](const char* name, unsigned char type, ino_t) {
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
        type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
      }
      if (type == DT_REG) {
        ++n;
      } else if (type == DT_DIR) {
        const int inner = OpenDirectoryAt(dirFd, name);
        if (inner < 0) return;
        n += CountFiles(inner);
        close(inner);
      }
    });
    return n;
  }

  // Then the drive's rules: the tree of DOS names (hostDir) goes onto the
  // drive below to, into what is there whatever the case of its names.
  void Merge(int dirFd, const std::string& hostDir, Destination& to, const std::string& relative) {
    ForEachDirectoryEntry(dirFd, [&](const char* entry, unsigned char, ino_t) {
      const std::string name = entry;  // a DOS name in upper case
      const std::string rel = relative.empty() ? name : relative + "\\" + name;
      const std::string stored = [&] {
        std::string s = rel;
        std::replace(s.begin(), s.end(), '\\', '/');
        return s;
      }();
      const std::string from = hostDir + "/" + name;
      struct stat st {};
      if (fstatat(dirFd, entry, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        Skip(rel, "unreadable", stored);
        return;
      }
      // A new directory holds only what this archive put there.
      if (to.fresh && S_ISREG(st.st_mode) && to.writable) {
        if (const int error = PlaceFile(dirFd, name, from, to, name, std::nullopt, st))
          Skip(rel, error == ENOSPC ? "disk full" : ReasonForErrno(error), stored);
        else
          ++report.installed;
        return;
      }
      bool taken = false;
      const std::optional<HostEntry> there = to.names.LookUp(name, &taken);
      std::string hostName = name;
      if (there) {
        struct stat link {};
        if (lstat(there->path.c_str(), &link) != 0 || S_ISLNK(link.st_mode)) {
          Skip(rel, "a link of that name is on the drive", stored);
          return;
        }
        hostName = there->hostName;
      } else if (taken) {
        // Something DOS cannot see has the name: a link out of the drive.
        Skip(rel, "leads outside the drive", stored);
        return;
      }
      const std::string dosPath = JoinDosPath(to.dosPath, there ? there->dosName : name);
      if (S_ISDIR(st.st_mode)) {
        if (there && !there->isDirectory) {
          Skip(rel, "clashes with a file", stored);
          return;
        }
        // A directory the drive lacks moves in whole: its names are DOS's.
        if (!there && folderDrive && to.writable && to.fd >= 0 &&
            renameat2(dirFd, entry, to.fd, entry, RENAME_NOREPLACE) == 0) {
          const int moved = OpenDirectoryAt(to.fd, name);
          if (moved >= 0) {
            report.installed += FilesBelow(moved, st.st_ino);
            close(moved);
          }
          return;
        }
        if (!there && dos.MakeDirectory(dosPath) != 0) {
          Skip(rel, "cannot make the directory", stored);
          return;
        }
        const std::string hostPath = to.names.directory() + "/" + hostName;
        if (there && !dos.ReadyDirectory(driveIndex, hostPath)) {
          Skip(rel, "unreadable on the drive", stored);
          return;
        }
        Destination inner{
            dosPath, DosNameIndex(root, hostPath, !there), IsHostDirectoryWritable(hostPath),
            open(hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW), !there};
        const int source = OpenDirectoryAt(dirFd, name);
        if (source >= 0) {
          Merge(source, from, inner, rel);
          close(source);
        }
        if (inner.fd >= 0) close(inner.fd);
        return;
      }
      if (there && there->isDirectory) {
        Skip(rel, "clashes with a directory", stored);
        return;
      }
      if (!to.writable || (there && (there->attributes & kAttrReadOnly))) {
        Skip(rel, "read-only on the drive", stored);
        return;
      }
      if (const int error = PlaceFile(dirFd, name, from, to, hostName, there, st)) {
        Skip(rel,
             error == ENOSPC   ? "disk full"
             : error == EEXIST ? "clashes with a new entry on the drive"
                               : ReasonForErrno(error),
             stored);
        return;
      }
      ++report.installed;
    });
  }
};

}  // namespace

InstallReport InstallUnpacked(DosMachine& dos, const std::string& tempRoot,
                              const std::string& target, Output& out, const ArchiveSource* source) {
  ArchiveFacts facts(source);
  Installer installer{dos, facts, {}, {}, 0, false, {}, {}, {}};
  const std::optional<ResolvedPath> at = dos.Resolve(target);
  if (!at || !at->exists || !(at->attributes & kAttrDirectory)) return installer.report;
  const std::optional<ResolvedPath> root =
      dos.Resolve(std::string(1, static_cast<char>('A' + at->drive)) + ":\\");
  installer.root = root->hostPath;
  installer.driveIndex = at->drive;
  // Folders have room for anything; an image drive says so only for what fits.
  installer.folderDrive = dos.HasRoomFor(*root, ~0ULL);
  const int unpacked = open(tempRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (unpacked < 0) return installer.report;
  installer.Normalize(unpacked, tempRoot, unpacked, tempRoot, at->dosPath, "", "");
  Destination to{at->dosPath, DosNameIndex(installer.root, at->hostPath),
                 IsHostDirectoryWritable(at->hostPath),
                 open(at->hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW),
                 false};
  installer.Merge(unpacked, tempRoot, to, "");
  if (to.fd >= 0) close(to.fd);
  close(unpacked);
  // Told in DOS name order, each name's spellings in the archive's.
  std::stable_sort(installer.report.skipped.begin(), installer.report.skipped.end(),
                   [](const SkippedEntry& a, const SkippedEntry& b) { return a.name < b.name; });
  for (const SkippedEntry& skipped : installer.report.skipped)
    out.Line("Not installed: " + skipped.name + " (" + skipped.reason + ")");
  return installer.report;
}

}  // namespace ql
