// The room of a FAT volume and what a tree takes on it: clusters, and the
// slots of a fixed root directory. A tree is counted by walking it while it
// is small; a big one is counted once and then followed (FatTally), so that
// a check costs the changes since the last one, not the files on the image.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <unordered_map>

namespace ql {

// What a tree takes on a FAT volume.
struct Usage {
  unsigned long long clusters = 0;
  unsigned long long rootEntries = 0;  // slots of the root directory's entries
  unsigned long long entries = 0;      // files and directories counted (a walk's)
};

// The room of a FAT volume, counted in clusters and root directory slots.
struct FatRoom {
  unsigned long long clusterBytes = 512;
  unsigned long long freeClusters = 0;  // at open
  unsigned long long rootSlots = 0;     // fixed root directory (FAT12/16); 0: it grows (FAT32)
  // What the model below counted in the tree at open.
  unsigned long long baseClusters = 0;
  unsigned long long baseRootEntries = 0;
};

// Where the FAT volume of an image (open as fd) starts: at byte 0, or in
// the first FAT partition of an MBR; its cluster size and root slots go
// into room. nullopt and why not (": not a FAT image (...)").
std::optional<unsigned long long> FindFatVolume(int fd, FatRoom& room, std::string& why);

// Directory slots a host name takes in a FAT directory: one for an 8.3 name
// in one case per part, more for a long name.
unsigned long long FatNameSlots(const std::string& hostName);

// The folder and the last part of a "/"-separated path.
inline std::string PathParent(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}
inline std::string PathBaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

inline unsigned long long CeilDiv(unsigned long long a, unsigned long long b) {
  return (a + b - 1) / b;
}

// The session's own work files on the drive (archive staging, files being
// placed, a directory's still-unread mark: ".qlsetup", ".qlnew.*",
// ".qlunread"), which never reach the image.
inline bool IsWorkName(const std::string& name) {
  return name.compare(0, 3, ".ql") == 0;
}

// Calls f with the name and lstat of each entry of a directory that the
// image would hold or that counts for its room (work names aside); false
// when the directory cannot be read.
template <typename F>
bool ForEachEntry(const std::string& dir, F f) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || IsWorkName(name)) continue;
    struct stat st {};
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) f(name, st);
  }
  closedir(d);
  return true;
}

// The clusters a tree takes on a volume, directories included; root: dir
// is the volume's root.
void MeasureDirectory(const std::string& dir, bool root, const FatRoom& room, Usage& usage);
Usage Measure(const std::string& tree, const FatRoom& room);
// The clusters of a directory that holds nothing but "." and "..".
unsigned long long EmptyDirectoryClusters(const FatRoom& room);

// Whether a tree of this usage fits: what it grew by since open (less what
// was read from the image since: unfoldedClusters) within the free
// clusters, and its root entries within the root's slots (the label takes
// one).
bool FitsOn(const FatRoom& room, const Usage& usage, unsigned long long unfoldedClusters,
            bool labelled);

// The tree's usage, counted once and then kept up to date from what the
// kernel reports of its directories (inotify), so that a check costs the
// changes since the last one, whoever made them (this process or a program
// it ran). It keeps the accounting of Measure, entry by entry: a file's
// clusters, a directory's own clusters from its entries' slots, the root's
// slots when its directory is fixed. Without inotify (or with its queue
// overflowed) it counts the tree again.
class FatTally {
 public:
  FatTally(const std::string& tree, const FatRoom& room);
  ~FatTally();
  FatTally(const FatTally&) = delete;
  FatTally& operator=(const FatTally&) = delete;

  bool Ok() const { return fd_ >= 0 && !broken_; }
  Usage Now() const;
  // The slots of a counted directory's entries.
  std::optional<unsigned long long> EntrySlots(const std::string& rel) const;
  // Takes in what changed since the last call.
  void CatchUp();

 private:
  struct Record {
    bool directory = false;
    unsigned long long clusters = 0;  // a file's data; a directory's own entries
    unsigned long long slots = 0;     // its name's slots in its parent
    unsigned long long inode = 0;
    unsigned long long children = 0;  // a directory's: its entries' slots
  };

  std::string Host(const std::string& rel) const { return rel.empty() ? tree_ : tree_ + "/" + rel; }
  unsigned long long DirectoryClusters(const std::string& rel, unsigned long long slots) const;
  void AddSlots(const std::string& dirRel, long long delta);
  void Add(const std::string& rel, const Record& record);
  void Remove(const std::string& rel);
  void Scan(const std::string& rel);
  Record FileRecord(const std::string& name, const struct stat& st) const;
  void Refresh(const std::string& rel);

  std::string tree_;
  FatRoom room_;
  int fd_ = -1;
  bool broken_ = false;
  bool overflowed_ = false;
  std::map<std::string, Record> records_;  // by path in the tree, "/"-separated; "" the root
  std::unordered_map<int, std::string> watches_;
  unsigned long long clusters_ = 0;
};

// What the tree takes once the regular file at hostPath (inside tree;
// existing or new) has size bytes, or, for directory, once a new directory
// is made there; now is what it takes at present. tally, when it follows
// the tree, knows the slots of hostPath's directory.
Usage UsageWith(Usage now, const FatRoom& room, const std::string& tree, const FatTally* tally,
                const std::string& hostPath, unsigned long long size, bool directory);

}  // namespace ql
