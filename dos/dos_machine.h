// The DOS machine on a Linux host: drive letters mapped onto host
// directories (QLSETUP_DRIVE_A..Z), the current drive and each drive's
// current directory, DOS names resolved case-insensitively and confined to
// their drive, and the DOS environment. The installer's Dos services and the
// command interpreter share it. Nothing here prints or exits.
#pragma once

#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ql {

class WorkArea;

// DOS attribute bits.
constexpr int kAttrReadOnly = 0x01;
constexpr int kAttrHidden = 0x02;
constexpr int kAttrSystem = 0x04;
constexpr int kAttrDirectory = 0x10;
constexpr int kAttrArchive = 0x20;

struct DosEntry {
  std::string name;      // NAME.EXT as DOS shows it, upper case
  std::string hostPath;  // the host entry it stands for
  int attributes = 0;    // kAttr* bits
  unsigned long long size = 0;
  std::time_t modified = 0;
};

struct ResolvedPath {
  int drive = 0;         // 0 = A
  std::string dosPath;   // canonical, "C:\EMTEX\BIN" (root: "C:\")
  std::string hostPath;  // host path: the existing entry, or where a new one goes
  bool exists = false;   // an entry of that name exists (file or directory)
  int attributes = 0;    // kAttr* bits of the existing entry
};

class DosMachine {
 public:
  // From an environment array (NAME=VALUE, null-terminated). nullptr and a
  // message naming the variable when a mapping is unusable.
  // A drive mapped to a regular file is that FAT disk image (fat_image.h);
  // writableImages has bit N set for each drive N whose image the session
  // may write back (CommitImages). Every other image drive is
  // write-protected.
  static std::unique_ptr<DosMachine> FromEnvironment(char** envp, std::string& error,
                                                     unsigned writableImages = 0);
  virtual ~DosMachine() = default;

  // Drives: 0 = A. An unmapped drive is absent.
  virtual bool DriveExists(int drive) const = 0;
  virtual int CurrentDrive() const = 0;
  virtual void SelectDrive(int drive) = 0;  // absent: nothing changes
  // Without drive and leading backslash, empty at the root ("DISKS\D1"),
  // never longer than 63 characters.
  virtual std::string CurrentDirectory(int drive) const = 0;
  // Sets the current directory of the path's drive (not the current drive).
  // -1 when it is no directory or longer than 63 characters, as on DOS.
  virtual int ChangeDirectory(std::string_view path) = 0;

  // Any DOS path, drive prefix optional, "\" or "/", "." and "..", relative
  // to its drive's current directory. nullopt when the drive is absent, a
  // name is not a valid DOS name, a parent directory is missing, or the path
  // would leave the drive's root (a link out of it counts as missing), or
  // when the host entry where a new one would go is taken by something DOS
  // cannot see (a link out of the root, a FIFO): such a name can be neither
  // found nor made.
  // New names are given in upper case in hostPath. What DOS sees of the host
  // (8.3 names only, case variants, links, attributes) is told in dos_path.h.
  virtual std::optional<ResolvedPath> Resolve(std::string_view path) const = 0;

  // Entries matching a pattern (wildcards in the last part only), sorted by
  // name. mask as DOS FindFirst: 0 = normal files (read-only and archive
  // count), kAttrDirectory adds directories, kAttrHidden/kAttrSystem add
  // those. "." and ".." are never listed.
  virtual std::vector<DosEntry> Find(std::string_view pattern, int mask) const = 0;
  // The first of Find, examining no more host entries than it needs.
  virtual std::optional<DosEntry> FindFirst(std::string_view pattern, int mask) const = 0;

  // 0 or -1 (MakeDirectory: with errno saying why; EROFS for a
  // write-protected disk). A host directory without owner write permission is a
  // write-protected disk: nothing is created, removed or renamed in it.
  // MakeDirectory refuses names longer than a current directory may be;
  // RemoveDirectory refuses the root and the drive's current directory and
  // its parents; DeleteFile refuses directories and read-only files; Rename
  // gives an entry a new name (no path) in its own directory, never
  // replacing anything.
  virtual int MakeDirectory(std::string_view path) = 0;
  virtual int RemoveDirectory(std::string_view path) = 0;
  virtual int DeleteFile(std::string_view path) = 0;
  virtual int Rename(std::string_view from, std::string_view toName) = 0;

  // The bytes free on a drive, as DIR shows them: the host file system's
  // for a folder, the volume's for an image (less what the session added).
  virtual unsigned long long FreeBytes(int drive) const = 0;
  // Disk images. The volume label of a drive (nullopt: none, as for a folder).
  virtual std::optional<std::string> VolumeLabel(int /*drive*/) const { return std::nullopt; }
  // A writable image's directories are read from it when first found
  // (Resolve, Find and the rest do it): a caller that reaches a directory of
  // an image drive by host paths alone readies it before reading it. false
  // when it could not be read from the image; folders are always ready.
  virtual bool ReadyDirectory(int /*drive*/, const std::string& /*hostDir*/) const { return true; }
  // Whether the drive still holds everything when the regular file at target
  // gets size bytes (false on a full image: "disk full"); folders always do.
  virtual bool HasRoomFor(const ResolvedPath& /*target*/, unsigned long long /*size*/) const {
    return true;
  }
  // Writes each writable image's changes back, all or nothing per image,
  // at the end of a session (the work areas are closed first). false and a
  // message naming the image when one could not be written.
  virtual bool CommitImages(std::string& /*error*/) { return true; }
  // After a failed session: what to tell of the writable images it opened
  // (unchanged, and why), empty when there are none.
  virtual std::string FailedImagesNote() const { return std::string(); }

  // The chain's own folder on a drive, which DOS cannot see (work_area.h):
  // opened on first use, removed with the machine or by CloseWorkAreas.
  // nullptr and a message when the drive is absent or the folder cannot be
  // made.
  virtual WorkArea* WorkAreaOf(int drive, std::string& error) = 0;
  // One already open, else the current drive's, else any drive's that can
  // be made: for what programs hand each other.
  virtual WorkArea* AnyWorkArea(std::string& error) = 0;
  virtual void CloseWorkAreas() = 0;

  // The DOS environment: PATH is the DOS search path, taken from
  // QLSETUP_PATH at start (empty when unset); every other variable passes
  // through from the host except the machine's own settings (QLSETUP_DRIVE_*,
  // QLSETUP_CWD_*, QLSETUP_IMAGE_*, QLSETUP_PATH, QLSETUP_STATE_FILE). Names are exact and
  // case-sensitive.
  virtual std::optional<std::string> GetEnv(std::string_view name) const = 0;
  virtual void SetEnv(std::string_view name, std::optional<std::string> value) = 0;
  virtual const std::map<std::string, std::string>& Environment() const = 0;
  // The host's own PATH, kept aside for finding host programs.
  virtual const std::string& HostPath() const = 0;

  // The bare name in the current directory of the current drive, then each
  // directory of the DOS PATH (split at ";", drive prefix optional, relative
  // ones from that drive's current directory, an empty one the current
  // drive's root; an empty PATH has no directories). No extension is added. Hidden, system and
  // directory entries count. A name with a drive or directory is tried there only.
  virtual std::optional<ResolvedPath> SearchPath(std::string_view fileName) const = 0;

  // Handing DOS state to a program started on the host: its environment
  // (drive map, QLSETUP_CWD_*, DOS variables, PATH as QLSETUP_PATH, host
  // PATH as PATH) and its working directory (the current directory of the
  // current drive; empty when that drive is absent). QLSETUP_STATE_FILE is
  // never passed on: a parent that wants the state sets it itself.
  virtual std::vector<std::string> ChildEnvironment() const = 0;
  virtual std::string ChildWorkingDirectory() const = 0;
  // The state a program leaves behind (current drive, each drive's current
  // directory), written at its end and read back by the program that
  // started it. QLSETUP_STATE_FILE names the file when a parent wants it.
  // LoadState refuses (false, nothing changed) a file that is not a state
  // file; drives no longer mapped and directories gone are skipped.
  virtual bool SaveState(const std::string& hostFile) const = 0;
  virtual bool LoadState(const std::string& hostFile) = 0;
};

}  // namespace ql
