// DOS path texts and their host counterparts: parsing "C:\EMTEX\BIN" style
// paths, and looking DOS names up in host directories so that every result
// stays inside its drive's root.
//
// What DOS sees of a host directory:
// - only regular files and directories (FIFOs, devices, sockets are
//   invisible), including symbolic links to them whose target lies inside the
//   drive's root; a link that is dangling or leads out of the root is
//   invisible;
// - only names that are valid 8.3 names (others are invisible, not mangled);
// - of host names that differ only in case, the first in byte order (which is
//   the most upper-case one); the others are invisible. When that first one is
//   itself invisible, so is the DOS name;
// - read-only for a file without any write permission bit (mode bits, so it
//   holds for root too); hidden and system from the user.DOSATTRIB extended
//   attribute holding hex text such as "0x2" (Samba's old text form).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ql {

struct ParsedDosPath {
  std::optional<int> drive;        // 0 = A, when the path names one
  bool absolute = false;           // starts at the root ("\..." after any drive)
  std::vector<std::string> parts;  // as written, "." and ".." kept; empty parts dropped
  bool trailingSeparator = false;  // ends in "\" or "/"
};

// Splits a path at "\" and "/". nullopt for an empty text or a NUL byte.
std::optional<ParsedDosPath> ParseDosPath(std::string_view path);

// Applies parts to a directory (its DOS names from the root): "." stays, ".."
// goes up but never above the root, other parts must be valid DOS names and
// are upper-cased. nullopt on an invalid name.
std::optional<std::vector<std::string>> ApplyDosParts(std::vector<std::string> directory,
                                                      const std::vector<std::string>& parts);

// A path text cut after its last "\", "/" or ":".
struct DosPathParts {
  std::string dir;   // everything up to and including the cut ("C:\EMTEX\")
  std::string name;  // the last part ("*.ZIP"), may be empty
};
DosPathParts SplitDosPath(std::string_view path);

// dir joined with name, with a single "\" between them ("C:" + "X" stays "C:X").
std::string JoinDosPath(std::string_view dir, std::string_view name);

// "EMTEX\BIN", empty at the root.
std::string JoinDosParts(const std::vector<std::string>& parts);

// Whether a host path is the root or lies below it (textually; both real).
bool IsUnderHostRoot(const std::string& root, const std::string& path);

// One visible host entry, as DOS sees it.
struct HostEntry {
  std::string dosName;   // upper case
  std::string hostName;  // as on the host
  std::string path;      // the entry itself: directory + "/" + hostName
  std::string realPath;  // where it leads (differs from path for a link)
  bool isDirectory = false;
  int attributes = 0;  // kAttr* bits of dos_machine.h
  unsigned long long size = 0;
  std::time_t modified = 0;
};

// The visible entry that a DOS name stands for in a host directory (a real
// path inside root), or nullopt.
std::optional<HostEntry> LookUpDosName(const std::string& root, const std::string& directory,
                                       std::string_view dosName);

// LookUpDosName again and again in one host directory, at constant cost per
// name: the names not stored in upper case are read once, at the first name
// that is not there in upper case, and kept. Valid while whatever is added
// to the directory meanwhile is added in upper case (as DOS names are made)
// and nothing is renamed or removed in it but by the caller.
class DosNameIndex {
 public:
  // fresh: the directory was just made, so it holds only what the caller adds.
  DosNameIndex(std::string root, std::string directory, bool fresh = false);
  // taken, when given, tells whether the upper-case host name is there but
  // not visible to DOS (a link out of the drive, a FIFO).
  std::optional<HostEntry> LookUp(std::string_view dosName, bool* taken = nullptr);
  const std::string& directory() const { return directory_; }

 private:
  std::string root_, directory_;
  bool read_;
  // upper-case name -> its first spelling in byte order, of the names that
  // are not stored in upper case
  std::unordered_map<std::string, std::string> variants_;
};

// Which entries ListDosEntries gives: a DOS name filter decided before the
// host entry is examined (so a big directory costs little), a filter on the
// examined entry, and how many at most.
struct DosListFilter {
  std::function<bool(std::string_view dosName)> name;
  std::function<bool(const HostEntry&)> entry;
  size_t limit = SIZE_MAX;
};

// The visible entries of a host directory, sorted by DOS name.
std::vector<HostEntry> ListDosEntries(const std::string& root, const std::string& directory,
                                      const DosListFilter& filter = {});

// Whether DOS may create, remove or rename entries in a host directory: one
// without owner write permission is a write-protected disk, also for root.
bool IsHostDirectoryWritable(const std::string& hostDir);

// The hidden and system bits stored in user.DOSATTRIB, 0 when there are none.
int ReadDosAttributeBits(const std::string& hostPath);
// The hidden, system and archive bits of user.DOSATTRIB; nullopt when the
// entry has none (a file then has the archive bit, as every new DOS file).
std::optional<int> StoredDosAttributes(const std::string& hostPath);

// Stores DOS attributes by the same conventions: read-only as a file's write
// permission bits (cleared, or the owner's given back), hidden, system and a
// file's archive bit in user.DOSATTRIB, which is removed when it would say
// no more than an entry without it. 0, or -1 when the host refuses.
int WriteDosAttributes(const std::string& hostPath, int attributes);

}  // namespace ql
