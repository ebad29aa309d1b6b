// The DOS machine over host directories.
//
// Start-up (FromEnvironment):
// - QLSETUP_DRIVE_<L> maps drive L onto a host directory (an empty value
//   leaves the drive unmapped), or onto a FAT disk image when it names a
//   regular file: the image's tree is unpacked into a private folder that
//   becomes the root (fat_image.h). A program started on the drive gets that
//   folder as the drive and QLSETUP_IMAGE_<L> naming the image's information,
//   so that it sees the same label and limits without unpacking again. A
//   value that is neither is an error naming the variable.
// - When the host working directory lies under a mapped root (the deepest
//   root when several do), that drive is current and its current directory
//   is the working directory; it must then be a DOS directory there (8.3
//   names, at most 63 characters), else start-up fails. Otherwise C is
//   current when mapped, else the first mapped drive.
// - Every other drive starts at QLSETUP_CWD_<L> (a DOS path such as
//   \DISKS\D1), else at its root; a value naming no directory is an error.
// - The DOS environment is the host's, with PATH replaced by QLSETUP_PATH
//   (empty when unset). The host PATH is kept aside, and the machine's own
//   settings (QLSETUP_DRIVE_*, QLSETUP_CWD_*, QLSETUP_PATH,
//   QLSETUP_STATE_FILE) are not DOS variables.
//
// The state file (SaveState/LoadState): see dos/chain_handoff.h.
#include "dos/dos_machine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "dos/chain_handoff.h"
#include "dos/dos_name.h"
#include "dos/dos_path.h"
#include "dos/drive.h"
#include "dos/work_area.h"
#include "host/real_path.h"

namespace ql {
namespace {

constexpr int kDrives = 26;
// The longest current directory DOS keeps, without drive and leading "\".
constexpr size_t kMaxDirectory = 63;

bool IsDriveVariable(std::string_view name, std::string_view prefix) {
  return name.size() == prefix.size() + 1 && name.substr(0, prefix.size()) == prefix &&
         name.back() >= 'A' && name.back() <= 'Z';
}

// The machine's own settings, which are not DOS variables.
bool IsMachineVariable(std::string_view name) {
  return name == "PATH" || name == handoff::kDosPath || name == handoff::kStateFile ||
         IsDriveVariable(name, handoff::kDrivePrefix) ||
         IsDriveVariable(name, handoff::kCwdPrefix) || IsDriveVariable(name, handoff::kImagePrefix);
}

std::string DriveRootText(int drive) {
  return std::string(1, static_cast<char>('A' + drive)) + ":\\";
}

// A path resolved all the way, with what the host holds there.
struct Located {
  int drive = 0;
  std::vector<std::string> parts;  // DOS names from the root
  std::string parentHost;          // the host directory holding it (the root for the root)
  std::string hostPath;            // the entry itself, or where a new one goes
  std::string realPath;            // where the entry leads
  std::optional<HostEntry> entry;  // set when it exists (the root included)
  bool IsDirectory() const { return entry && entry->isDirectory; }
};

class HostDosMachine : public DosMachine {
 public:
  bool DriveExists(int drive) const override {
    return drive >= 0 && drive < kDrives && drives_[drive];
  }
  int CurrentDrive() const override { return current_; }
  void SelectDrive(int drive) override {
    if (DriveExists(drive)) current_ = drive;
  }
  std::string CurrentDirectory(int drive) const override {
    return DriveExists(drive) ? JoinDosParts(cwd_[drive]) : std::string();
  }

  int ChangeDirectory(std::string_view path) override {
    const std::optional<Located> at = LocatePath(path);
    if (!at || !at->IsDirectory() || JoinDosParts(at->parts).size() > kMaxDirectory) return -1;
    cwd_[at->drive] = at->parts;
    return 0;
  }

  std::optional<ResolvedPath> Resolve(std::string_view path) const override {
    const std::optional<Located> at = LocatePath(path);
    if (!at) return std::nullopt;
    return ToResolved(*at);
  }

  std::vector<DosEntry> Find(std::string_view pattern, int mask) const override {
    return FindEntries(pattern, mask, SIZE_MAX);
  }

  std::optional<DosEntry> FindFirst(std::string_view pattern, int mask) const override {
    std::vector<DosEntry> found = FindEntries(pattern, mask, 1);
    if (found.empty()) return std::nullopt;
    return std::move(found.front());
  }

  int MakeDirectory(std::string_view path) override {
    const std::optional<Located> at = LocatePath(path);
    const auto fail = [](int error) {
      errno = error;
      return -1;
    };
    if (!at) return fail(ENOENT);
    if (at->entry) return fail(EEXIST);
    if (JoinDosParts(at->parts).size() > kMaxDirectory) return fail(ENAMETOOLONG);
    if (!IsHostDirectoryWritable(at->parentHost)) return fail(EROFS);
    if (!drives_[at->drive]->HasRoomFor(at->hostPath, 0, true)) return fail(ENOSPC);
    return mkdir(at->hostPath.c_str(), 0777) == 0 ? 0 : -1;
  }

  int RemoveDirectory(std::string_view path) override {
    const std::optional<Located> at = LocatePath(path);
    if (!at || !at->IsDirectory() || at->parts.empty() || HoldsCurrentDirectory(*at)) return -1;
    if (!IsHostDirectoryWritable(at->parentHost)) return -1;
    return rmdir(at->hostPath.c_str()) == 0 ? 0 : -1;
  }

  int DeleteFile(std::string_view path) override {
    const std::optional<Located> at = LocatePath(path);
    if (!at || !at->entry || at->IsDirectory()) return -1;
    if ((at->entry->attributes & kAttrReadOnly) || !IsHostDirectoryWritable(at->parentHost))
      return -1;
    return unlink(at->hostPath.c_str()) == 0 ? 0 : -1;
  }

  int Rename(std::string_view from, std::string_view toName) override {
    const std::optional<Located> at = LocatePath(from);
    const std::optional<std::string> name = NormalizeDosName(toName);
    if (!at || !at->entry || at->parts.empty() || !name) return -1;
    if (at->IsDirectory() && HoldsCurrentDirectory(*at)) return -1;
    // A directory moves with all it holds, so all of it is read first.
    if (at->IsDirectory() && !drives_[at->drive]->Ready(at->realPath, true)) return -1;
    std::vector<std::string> target(at->parts.begin(), at->parts.end() - 1);
    target.push_back(*name);
    const std::optional<Located> to = Locate(at->drive, target);
    if (!to || to->entry || !IsHostDirectoryWritable(at->parentHost)) return -1;
    if (at->IsDirectory() && JoinDosParts(target).size() > kMaxDirectory) return -1;
    // Never replace a host entry that DOS cannot see.
    if (renameat2(AT_FDCWD, at->hostPath.c_str(), AT_FDCWD, to->hostPath.c_str(),
                  RENAME_NOREPLACE) == 0)
      return 0;
    if (errno != EINVAL) return -1;  // else the file system lacks the flag
    struct stat st {};
    if (lstat(to->hostPath.c_str(), &st) == 0) return -1;
    return std::rename(at->hostPath.c_str(), to->hostPath.c_str()) == 0 ? 0 : -1;
  }

  std::optional<std::string> VolumeLabel(int drive) const override {
    if (!DriveExists(drive)) return std::nullopt;
    return drives_[drive]->Label();
  }

  unsigned long long FreeBytes(int drive) const override {
    return DriveExists(drive) ? drives_[drive]->FreeBytes() : 0;
  }

  bool ReadyDirectory(int drive, const std::string& hostDir) const override {
    return !DriveExists(drive) || drives_[drive]->Ready(hostDir, false);
  }

  bool HasRoomFor(const ResolvedPath& target, unsigned long long size) const override {
    if (!DriveExists(target.drive)) return true;
    return drives_[target.drive]->HasRoomFor(target.hostPath, size, false);
  }

  bool CommitImages(std::string& error) override {
    // The session is over, and its work areas go first: once a new image
    // is renamed into place, the file system writes it out, and the first
    // file freed after that waits for it.
    // So do the trees of the images only read.
    CloseWorkAreas();
    for (auto& drive : drives_)
      if (drive) drive->Release();
    for (auto& drive : drives_)
      if (drive && !drive->Commit(error)) return false;
    return true;
  }

  std::string FailedImagesNote() const override {
    std::string note;
    for (const auto& drive : drives_)
      if (const auto told = drive ? drive->FailedNote() : std::nullopt)
        note += (note.empty() ? "" : "; ") + *told;
    return note;
  }

  WorkArea* WorkAreaOf(int drive, std::string& error) override {
    if (!DriveExists(drive)) {
      error = "no such drive";
      return nullptr;
    }
    if (!workAreas_[drive]) workAreas_[drive] = WorkArea::Open(drives_[drive]->Root(), error);
    return workAreas_[drive].get();
  }
  WorkArea* AnyWorkArea(std::string& error) override {
    for (const auto& area : workAreas_)
      if (area) return area.get();
    if (WorkArea* area = WorkAreaOf(current_, error)) return area;
    for (int d = 0; d < kDrives; ++d)
      if (DriveExists(d) && d != current_)
        if (WorkArea* area = WorkAreaOf(d, error)) return area;
    return nullptr;
  }
  void CloseWorkAreas() override {
    for (auto& area : workAreas_) area.reset();
  }

  std::optional<std::string> GetEnv(std::string_view name) const override {
    const auto it = env_.find(std::string(name));
    if (it == env_.end()) return std::nullopt;
    return it->second;
  }
  void SetEnv(std::string_view name, std::optional<std::string> value) override {
    if (value)
      env_[std::string(name)] = std::move(*value);
    else
      env_.erase(std::string(name));
  }
  const std::map<std::string, std::string>& Environment() const override { return env_; }
  const std::string& HostPath() const override { return hostPath_; }

  std::optional<ResolvedPath> SearchPath(std::string_view fileName) const override {
    const std::optional<ParsedDosPath> parsed = ParseDosPath(fileName);
    if (!parsed) return std::nullopt;
    if (parsed->drive || parsed->parts.size() != 1 || parsed->absolute) {
      // A name with a directory is tried where it says only.
      std::optional<ResolvedPath> direct = Resolve(fileName);
      if (direct && direct->exists) return direct;
      return std::nullopt;
    }
    const std::optional<std::string> name = NormalizeDosName(parsed->parts.front());
    if (!name) return std::nullopt;
    if (auto hit = FindIn(current_, cwd_[current_], *name)) return hit;
    const auto path = env_.find("PATH");
    if (path == env_.end()) return std::nullopt;
    // No PATH at all (empty) is no directory to search, not one empty entry.
    const std::string& list = path->second;
    for (size_t start = 0; !list.empty() && start <= list.size();) {
      size_t end = list.find(';', start);
      if (end == std::string::npos) end = list.size();
      const std::string_view dir = std::string_view(list).substr(start, end - start);
      start = end + 1;
      if (dir.empty()) {  // an empty entry is the root of the current drive
        if (auto hit = FindIn(current_, {}, *name)) return hit;
        continue;
      }
      const std::optional<ParsedDosPath> entry = ParseDosPath(dir);
      if (!entry) continue;
      const int drive = entry->drive.value_or(current_);
      if (!DriveExists(drive)) continue;
      const auto parts =
          ApplyDosParts(entry->absolute ? std::vector<std::string>{} : cwd_[drive], entry->parts);
      if (!parts) continue;
      if (auto hit = FindIn(drive, *parts, *name)) return hit;
    }
    return std::nullopt;
  }

  std::vector<std::string> ChildEnvironment() const override {
    std::map<std::string, std::string> out;
    for (const auto& [name, value] : env_) {
      if (name.empty() || name.find('=') != std::string::npos || IsMachineVariable(name)) continue;
      out[name] = value;
    }
    for (int d = 0; d < kDrives; ++d) {
      if (!DriveExists(d)) continue;
      const std::string letter(1, static_cast<char>('A' + d));
      out[handoff::kDrivePrefix + letter] = drives_[d]->Root();
      out[handoff::kCwdPrefix + letter] = std::string(1, '\\').append(JoinDosParts(cwd_[d]));
      if (const auto info = drives_[d]->ImageInfo()) out[handoff::kImagePrefix + letter] = *info;
    }
    if (const auto path = env_.find("PATH"); path != env_.end())
      out[handoff::kDosPath] = path->second;
    if (hostPathSet_) out["PATH"] = hostPath_;
    std::vector<std::string> lines;
    for (const auto& [name, value] : out) {
      std::string line = name + "=" + value;
      if (line.find('\0') == std::string::npos) lines.push_back(std::move(line));
    }
    return lines;
  }

  std::string ChildWorkingDirectory() const override {
    if (!DriveExists(current_)) return std::string();
    const std::optional<Located> at = Locate(current_, cwd_[current_]);
    if (!at || !at->IsDirectory()) return drives_[current_]->Root();  // it went away on the host
    return at->realPath;
  }

  bool SaveState(const std::string& hostFile) const override {
    std::string text = std::string(handoff::kStateHeader) + "\n";
    text += "drive " + std::string(1, static_cast<char>('A' + current_)) + "\n";
    for (int d = 0; d < kDrives; ++d)
      if (DriveExists(d))
        text += "cwd " + std::string(1, static_cast<char>('A' + d)) + " \\" +
                JoinDosParts(cwd_[d]) + "\n";
    // Written aside and renamed, so a reader never sees half a state.
    const std::string temp = hostFile + ".tmp" + std::to_string(getpid());
    std::FILE* file = std::fopen(temp.c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) != 0 || !written || std::rename(temp.c_str(), hostFile.c_str()) != 0) {
      std::remove(temp.c_str());
      return false;
    }
    return true;
  }

  bool LoadState(const std::string& hostFile) override {
    std::ifstream in(hostFile, std::ios::binary);
    if (!in) return false;
    std::string line;
    if (!std::getline(in, line) || StripCr(line) != handoff::kStateHeader) return false;
    std::optional<int> drive;
    std::vector<std::pair<int, std::string>> dirs;
    while (std::getline(in, line)) {
      StripCr(line);
      if (line.size() == 7 && line.compare(0, 6, "drive ") == 0) {
        const int d = line[6] - 'A';
        if (d < 0 || d >= kDrives) return false;
        drive = d;
      } else if (line.size() >= 6 && line.compare(0, 4, "cwd ") == 0 && line[5] == ' ') {
        const int d = line[4] - 'A';
        if (d < 0 || d >= kDrives) return false;
        dirs.emplace_back(d, line.substr(6));
      } else if (!line.empty()) {
        return false;
      }
    }
    // Drives no longer mapped and directories no longer there are skipped.
    for (const auto& [d, dir] : dirs)
      if (auto parts = DirectoryOnDrive(d, dir)) cwd_[d] = std::move(*parts);
    if (drive) SelectDrive(*drive);
    return true;
  }

  std::vector<DosEntry> FindEntries(std::string_view pattern, int mask, size_t limit) const {
    std::vector<DosEntry> found;
    const std::optional<ParsedDosPath> parsed = ParseDosPath(pattern);
    if (!parsed || parsed->parts.empty() || parsed->trailingSeparator) return found;
    const std::string& last = parsed->parts.back();
    if (last == "." || last == "..") return found;
    const int drive = parsed->drive.value_or(current_);
    if (!DriveExists(drive)) return found;
    const std::vector<std::string> dirParts(parsed->parts.begin(), parsed->parts.end() - 1);
    const auto dir =
        ApplyDosParts(parsed->absolute ? std::vector<std::string>{} : cwd_[drive], dirParts);
    if (!dir) return found;
    const std::optional<Located> at = Locate(drive, *dir);
    if (!at || !at->IsDirectory()) return found;

    // Hidden, system and directory entries need their bit in the mask.
    const auto wanted = [mask](const HostEntry& entry) {
      return (entry.attributes & (kAttrHidden | kAttrSystem | kAttrDirectory) & ~mask) == 0;
    };
    std::vector<HostEntry> entries;
    if (HasDosWildcard(last)) {
      const std::optional<std::string> fcb = ToFcbName(last, true);
      if (!fcb) return found;
      DosListFilter filter;
      filter.name = [&](std::string_view name) { return MatchesFcbPattern(*fcb, name); };
      filter.entry = wanted;
      filter.limit = limit;
      entries = ListDosEntries(drives_[drive]->Root(), at->realPath, filter);
    } else if (const std::optional<std::string> name = NormalizeDosName(last)) {
      std::optional<HostEntry> entry = LookUpDosName(drives_[drive]->Root(), at->realPath, *name);
      if (entry && wanted(*entry)) entries.push_back(std::move(*entry));
    }
    for (const HostEntry& entry : entries)
      found.push_back({entry.dosName, entry.path, entry.attributes, entry.size, entry.modified});
    return found;
  }

  // Start-up, see the top of this file.
  bool Start(char** envp, std::string& error, unsigned writableImages) {
    std::map<std::string, std::string> host;
    for (char** e = envp; e && *e; ++e) {
      const std::string_view entry(*e);
      const size_t eq = entry.find('=');
      if (eq == std::string_view::npos || eq == 0) continue;
      host.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    for (int d = 0; d < kDrives; ++d) {
      const std::string var = handoff::ForDrive(handoff::kDrivePrefix, static_cast<char>('A' + d));
      const auto it = host.find(var);
      if (it == host.end() || it->second.empty()) continue;
      const auto info =
          host.find(handoff::ForDrive(handoff::kImagePrefix, static_cast<char>('A' + d)));
      drives_[d] = OpenDrive(var, it->second, info == host.end() ? "" : info->second,
                             (writableImages >> d) & 1, error);
      if (!drives_[d]) return false;
    }

    int hostDrive = -1;
    if (!StartFromWorkingDirectory(hostDrive, error)) return false;
    if (hostDrive < 0) {
      current_ = 2;
      if (!DriveExists(current_))
        for (int d = 0; d < kDrives; ++d)
          if (DriveExists(d)) {
            current_ = d;
            break;
          }
    }

    for (int d = 0; d < kDrives; ++d) {
      if (!DriveExists(d) || d == hostDrive) continue;
      const std::string var = handoff::ForDrive(handoff::kCwdPrefix, static_cast<char>('A' + d));
      const auto it = host.find(var);
      if (it == host.end() || it->second.empty()) continue;
      std::optional<std::vector<std::string>> parts = DirectoryOnDrive(d, it->second);
      if (!parts) {
        error = var + "=" + it->second + ": no such directory on drive " +
                std::string(1, static_cast<char>('A' + d)) + ": (8.3 names, at most 63 characters)";
        return false;
      }
      cwd_[d] = std::move(*parts);
    }

    for (const auto& [name, value] : host)
      if (!IsMachineVariable(name)) env_[name] = value;
    const auto dosPath = host.find(handoff::kDosPath);
    env_["PATH"] = dosPath == host.end() ? std::string() : dosPath->second;
    if (const auto hostPath = host.find("PATH"); hostPath != host.end()) {
      hostPath_ = hostPath->second;
      hostPathSet_ = true;
    }
    return true;
  }

 private:
  static const std::string& StripCr(std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

  // The deepest mapped root holding the host working directory becomes the
  // current drive, at that directory.
  bool StartFromWorkingDirectory(int& hostDrive, std::string& error) {
    std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
    if (!cwd) return true;
    const std::optional<std::string> here = RealPath(cwd.get());
    if (!here) return true;
    for (int d = 0; d < kDrives; ++d)
      if (DriveExists(d) && IsUnderHostRoot(drives_[d]->Root(), *here) &&
          (hostDrive < 0 || drives_[d]->Root().size() > drives_[hostDrive]->Root().size()))
        hostDrive = d;
    if (hostDrive < 0) return true;
    const std::string& root = drives_[hostDrive]->Root();
    std::vector<std::string> parts;
    const std::string rest = root == "/" ? here->substr(1) : here->substr(root.size());
    std::istringstream names(rest);
    bool ok = true;
    for (std::string name; std::getline(names, name, '/');) {
      if (name.empty()) continue;
      if (!IsValidDosName(name)) ok = false;
      parts.push_back(DosUpper(name));
    }
    if (ok) {
      const std::optional<Located> at = Locate(hostDrive, parts);
      ok = at && at->IsDirectory() && at->realPath == *here &&
           JoinDosParts(parts).size() <= kMaxDirectory;
    }
    if (!ok) {
      error = "the working directory " + *here + " lies on drive " +
              std::string(1, static_cast<char>('A' + hostDrive)) +
              ": but is not a DOS directory there (8.3 names, at most 63 characters)";
      return false;
    }
    current_ = hostDrive;
    cwd_[hostDrive] = std::move(parts);
    return true;
  }

  // A DOS directory text taken from the root of a drive ("\DISKS\D1"; a
  // drive prefix must name that drive), when it exists and is short enough.
  std::optional<std::vector<std::string>> DirectoryOnDrive(int drive, std::string_view text) const {
    if (!DriveExists(drive)) return std::nullopt;
    const std::optional<ParsedDosPath> parsed = ParseDosPath(text);
    if (!parsed || (parsed->drive && *parsed->drive != drive)) return std::nullopt;
    auto parts = ApplyDosParts({}, parsed->parts);
    if (!parts || JoinDosParts(*parts).size() > kMaxDirectory) return std::nullopt;
    const std::optional<Located> at = Locate(drive, *parts);
    if (!at || !at->IsDirectory()) return std::nullopt;
    return parts;
  }

  std::optional<Located> LocatePath(std::string_view path) const {
    const std::optional<ParsedDosPath> parsed = ParseDosPath(path);
    if (!parsed) return std::nullopt;
    const int drive = parsed->drive.value_or(current_);
    if (!DriveExists(drive)) return std::nullopt;
    const auto parts =
        ApplyDosParts(parsed->absolute ? std::vector<std::string>{} : cwd_[drive], parsed->parts);
    if (!parts) return std::nullopt;
    std::optional<Located> at = Locate(drive, *parts);
    // "NAME\" names a directory.
    if (at && parsed->trailingSeparator && !at->IsDirectory()) return std::nullopt;
    return at;
  }

  // Walks DOS names from the root: every parent must be a visible directory;
  // the last one may be missing (where a new entry would go).
  std::optional<Located> Locate(int drive, const std::vector<std::string>& parts) const {
    Located at;
    at.drive = drive;
    at.parts = parts;
    const std::string& root = drives_[drive]->Root();
    std::string dir = root;
    if (parts.empty()) {
      HostEntry rootEntry;
      rootEntry.path = rootEntry.realPath = root;
      rootEntry.isDirectory = true;
      rootEntry.attributes = kAttrDirectory;
      at.parentHost = at.hostPath = at.realPath = root;
      at.entry = rootEntry;
      return at;
    }
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      if (!ReadyDirectory(drive, dir)) return std::nullopt;
      const std::optional<HostEntry> entry = LookUpDosName(root, dir, parts[i]);
      if (!entry || !entry->isDirectory) return std::nullopt;
      dir = entry->realPath;
    }
    if (!ReadyDirectory(drive, dir)) return std::nullopt;
    at.parentHost = dir;
    at.entry = LookUpDosName(root, dir, parts.back());
    if (at.entry) {
      at.hostPath = at.entry->path;
      at.realPath = at.entry->realPath;
      // Whoever finds a directory may look into it by its host path.
      if (at.entry->isDirectory && !ReadyDirectory(drive, at.realPath)) return std::nullopt;
    } else {
      at.hostPath = at.realPath = (dir == "/" ? "" : dir) + "/" + parts.back();
      // The name is taken on the host by something DOS cannot see (a link out
      // of the root, a FIFO): it can be neither found nor made, and no caller
      // may be handed a path that leads elsewhere.
      struct stat st {};
      if (lstat(at.hostPath.c_str(), &st) == 0) return std::nullopt;
    }
    return at;
  }

  ResolvedPath ToResolved(const Located& at) const {
    ResolvedPath out;
    out.drive = at.drive;
    out.dosPath = DriveRootText(at.drive) + JoinDosParts(at.parts);
    out.hostPath = at.hostPath;
    out.exists = at.entry.has_value();
    out.attributes = at.entry ? at.entry->attributes : 0;
    return out;
  }

  std::optional<ResolvedPath> FindIn(int drive, std::vector<std::string> dir,
                                     const std::string& name) const {
    if (!DriveExists(drive)) return std::nullopt;
    dir.push_back(name);
    const std::optional<Located> at = Locate(drive, dir);
    if (!at || !at->entry) return std::nullopt;
    return ToResolved(*at);
  }

  // Whether a directory is its drive's current directory or holds it.
  bool HoldsCurrentDirectory(const Located& at) const {
    const std::vector<std::string>& cwd = cwd_[at.drive];
    return cwd.size() >= at.parts.size() &&
           std::equal(at.parts.begin(), at.parts.end(), cwd.begin());
  }

  std::unique_ptr<Drive> drives_[kDrives];  // nullptr when unmapped
  std::unique_ptr<WorkArea> workAreas_[kDrives];
  std::vector<std::string> cwd_[kDrives];
  int current_ = 2;
  std::map<std::string, std::string> env_;
  std::string hostPath_;
  bool hostPathSet_ = false;
};

}  // namespace

std::unique_ptr<DosMachine> DosMachine::FromEnvironment(char** envp, std::string& error,
                                                        unsigned writableImages) {
  auto machine = std::make_unique<HostDosMachine>();
  if (!machine->Start(envp, error, writableImages)) return nullptr;
  return machine;
}

}  // namespace ql
