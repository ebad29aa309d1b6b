#include "image/fat_room.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "dos/dos_name.h"
#include "host/process.h"

namespace ql {

namespace {

bool IsFatBootSector(const unsigned char* b) {
  const bool jump = (b[0] == 0xEB && b[2] == 0x90) || b[0] == 0xE9;
  const unsigned sectorBytes = b[11] | (b[12] << 8);
  return jump &&
         (sectorBytes == 512 || sectorBytes == 1024 || sectorBytes == 2048 || sectorBytes == 4096);
}

bool IsFatPartitionType(unsigned char type) {
  return type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0E || type == 0x0B ||
         type == 0x0C;
}

// Where the volume starts: at byte 0, or in the first FAT partition of an
// MBR. nullopt and why not.
std::optional<unsigned long long> VolumeOffset(const unsigned char* sector, std::string& why) {
  if (IsFatBootSector(sector)) return 0;
  if (sector[510] != 0x55 || sector[511] != 0xAA) {
    why = ": not a FAT image (no FAT boot sector and no partition table)";
    return std::nullopt;
  }
  bool gpt = false;
  for (int i = 0; i < 4; ++i) {
    const unsigned char* e = sector + 446 + 16 * i;
    gpt |= e[4] == 0xEE;
    if (!IsFatPartitionType(e[4])) continue;
    const unsigned long long lba =
        e[8] | (e[9] << 8) | (e[10] << 16) | (static_cast<unsigned long long>(e[11]) << 24);
    if (lba > 0) return lba * 512;
  }
  why = std::string(gpt ? ": unsupported partition layout (GPT); "
                        : ": unsupported partition layout (no FAT partition in its MBR); ") +
        "a FAT volume at its start or in an MBR's first FAT partition is needed";
  return std::nullopt;
}

}  // namespace

std::optional<unsigned long long> FindFatVolume(int fd, FatRoom& room, std::string& why) {
  unsigned char sector[512] = {};
  struct stat st {};
  fstat(fd, &st);
  const unsigned long long fileBytes = static_cast<unsigned long long>(st.st_size);
  if (pread(fd, sector, sizeof sector, 0) != static_cast<ssize_t>(sizeof sector)) {
    why = ": not a FAT image (" + std::to_string(fileBytes) + " bytes, no boot sector)";
    return std::nullopt;
  }
  const std::optional<unsigned long long> found = VolumeOffset(sector, why);
  if (!found) return std::nullopt;
  const unsigned long long offset = *found;
  // The volume's geometry from its boot sector; mtools reads the rest.
  unsigned char boot[512] = {};
  if (pread(fd, boot, sizeof boot, static_cast<off_t>(offset)) !=
          static_cast<ssize_t>(sizeof boot) ||
      !IsFatBootSector(boot)) {
    why = std::string(": not a FAT image (no FAT boot sector") +
          (offset ? " at the start of its partition)" : ")");
    return std::nullopt;
  }
  const auto word = [&boot](int at) {
    return static_cast<unsigned long long>(boot[at] | (boot[at + 1] << 8));
  };
  const unsigned long long sectorBytes = word(11), clusterSectors = boot[13];
  unsigned long long sectors = word(19);
  if (sectors == 0) sectors = word(32) | (word(34) << 16);
  if (clusterSectors == 0 || (clusterSectors & (clusterSectors - 1)) != 0 || boot[16] == 0 ||
      sectors == 0) {
    why = ": not a FAT image (its boot sector holds no FAT geometry)";
    return std::nullopt;
  }
  if (fileBytes < offset + sectors * sectorBytes) {
    why = ": truncated (" + std::to_string(fileBytes) + " bytes; its file system needs " +
          std::to_string(offset + sectors * sectorBytes) + ")";
    return std::nullopt;
  }
  room.clusterBytes = sectorBytes * clusterSectors;
  room.rootSlots = word(17);
  return offset;
}

unsigned long long FatNameSlots(const std::string& hostName) {
  if (IsValidDosName(hostName)) {
    // One case per part keeps it a short name (mtools marks a lower-case
    // part in the entry itself).
    const size_t dot = hostName.find('.');
    const auto oneCase = [](std::string_view part) {
      bool upper = false, lower = false;
      for (char c : part) {
        upper |= c >= 'A' && c <= 'Z';
        lower |= c >= 'a' && c <= 'z';
      }
      return !(upper && lower);
    };
    const std::string_view name(hostName);
    if (oneCase(name.substr(0, dot)) && (dot == std::string::npos || oneCase(name.substr(dot + 1))))
      return 1;
  }
  return 1 + CeilDiv(hostName.size(), 13);
}

void MeasureDirectory(const std::string& dir, bool root, const FatRoom& room, Usage& usage) {
  unsigned long long slots = 0;
  std::vector<std::string> subdirs;
  const bool read = ForEachEntry(dir, [&](const std::string& name, const struct stat& st) {
    ++usage.entries;
    if (S_ISREG(st.st_mode))
      usage.clusters += CeilDiv(static_cast<unsigned long long>(st.st_size), room.clusterBytes);
    else if (S_ISDIR(st.st_mode))
      subdirs.push_back(dir + "/" + name);
    else
      return;  // never written to the image
    slots += FatNameSlots(name);
  });
  if (!read) return;
  if (root && room.rootSlots > 0) {
    usage.rootEntries = slots;
  } else {
    const unsigned long long entries = slots + (root ? 0 : 2);  // "." and ".."
    usage.clusters += std::max(1ULL, CeilDiv(entries * 32, room.clusterBytes));
  }
  for (const std::string& sub : subdirs) MeasureDirectory(sub, false, room, usage);
}

Usage Measure(const std::string& tree, const FatRoom& room) {
  Usage usage;
  MeasureDirectory(tree, true, room, usage);
  return usage;
}

unsigned long long EmptyDirectoryClusters(const FatRoom& room) {
  return std::max(1ULL, CeilDiv(2 * 32, room.clusterBytes));
}

bool FitsOn(const FatRoom& room, const Usage& usage, unsigned long long unfoldedClusters,
            bool labelled) {
  const long long grown = static_cast<long long>(usage.clusters) -
                          static_cast<long long>(room.baseClusters + unfoldedClusters);
  if (grown > static_cast<long long>(room.freeClusters)) return false;
  // A root directory already over its slots (never made so) may keep them.
  return room.rootSlots == 0 || usage.rootEntries <= room.baseRootEntries ||
         usage.rootEntries + (labelled ? 1 : 0) <= room.rootSlots;
}

FatTally::FatTally(const std::string& tree, const FatRoom& room) : tree_(tree), room_(room) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ >= 0) Scan("");
}

FatTally::~FatTally() {
  if (fd_ >= 0) close(fd_);
}

Usage FatTally::Now() const {
  Usage usage;
  usage.clusters = clusters_;
  const auto root = records_.find("");
  if (room_.rootSlots > 0 && root != records_.end()) usage.rootEntries = root->second.children;
  return usage;
}

std::optional<unsigned long long> FatTally::EntrySlots(const std::string& rel) const {
  const auto it = records_.find(rel);
  if (it == records_.end() || !it->second.directory) return std::nullopt;
  return it->second.children;
}

void FatTally::CatchUp() {
  if (fd_ < 0) return;
  alignas(inotify_event) char buffer[65536];
  for (;;) {
    const ssize_t n = ReadRetrying(fd_, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if (e->mask & IN_Q_OVERFLOW) {
        overflowed_ = true;
        continue;
      }
      const auto dir = watches_.find(e->wd);
      if (dir == watches_.end()) continue;
      if (e->mask & IN_IGNORED) {
        watches_.erase(dir);
        continue;
      }
      if (e->len == 0) continue;
      const std::string name = e->name;
      Refresh(dir->second.empty() ? name : dir->second + "/" + name);
    }
  }
  if (overflowed_) {
    overflowed_ = false;
    records_.clear();
    clusters_ = 0;
    Scan("");
  }
}

namespace {

std::string ParentOf(const std::string& rel) {
  const size_t slash = rel.rfind('/');
  return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

}  // namespace

unsigned long long FatTally::DirectoryClusters(const std::string& rel,
                                               unsigned long long slots) const {
  if (rel.empty() && room_.rootSlots > 0) return 0;
  const unsigned long long entries = slots + (rel.empty() ? 0 : 2);  // "." and ".."
  return std::max(1ULL, CeilDiv(entries * 32, room_.clusterBytes));
}

void FatTally::AddSlots(const std::string& dirRel, long long delta) {
  const auto it = records_.find(dirRel);
  if (it == records_.end()) return;
  Record& d = it->second;
  d.children = static_cast<unsigned long long>(static_cast<long long>(d.children) + delta);
  clusters_ -= d.clusters;
  d.clusters = DirectoryClusters(dirRel, d.children);
  clusters_ += d.clusters;
}

void FatTally::Add(const std::string& rel, const Record& record) {
  records_[rel] = record;
  clusters_ += record.clusters;
  if (!rel.empty()) AddSlots(ParentOf(rel), static_cast<long long>(record.slots));
}

void FatTally::Remove(const std::string& rel) {
  const auto it = records_.find(rel);
  if (it == records_.end()) return;
  if (it->second.directory) {
    const std::string prefix = rel + "/";
    auto sub = records_.lower_bound(prefix);
    while (sub != records_.end() && sub->first.compare(0, prefix.size(), prefix) == 0) {
      clusters_ -= sub->second.clusters;
      sub = records_.erase(sub);
    }
  }
  clusters_ -= it->second.clusters;
  const unsigned long long slots = it->second.slots;
  records_.erase(it);
  if (!rel.empty()) AddSlots(ParentOf(rel), -static_cast<long long>(slots));
}

// A directory and all under it, watched before it is read so that no
// change after the reading goes unreported.
void FatTally::Scan(const std::string& rel) {
  const std::string host = Host(rel);
  const int wd = inotify_add_watch(fd_, host.c_str(),
                                   IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                       IN_CLOSE_WRITE | IN_ONLYDIR | IN_DONT_FOLLOW);
  if (wd < 0) {
    broken_ = true;  // out of watches: counted the slow way
    return;
  }
  watches_[wd] = rel;
  struct stat self {};
  lstat(host.c_str(), &self);
  Record dir;
  dir.directory = true;
  dir.inode = self.st_ino;
  dir.slots = rel.empty() ? 0 : FatNameSlots(PathBaseName(rel));
  dir.clusters = DirectoryClusters(rel, 0);
  Add(rel, dir);
  std::vector<std::string> subdirs;
  ForEachEntry(host, [&](const std::string& name, const struct stat& st) {
    const std::string child = rel.empty() ? name : rel + "/" + name;
    if (S_ISREG(st.st_mode))
      Add(child, FileRecord(name, st));
    else if (S_ISDIR(st.st_mode))
      subdirs.push_back(child);
  });
  for (const std::string& sub : subdirs)
    if (!records_.count(sub)) Scan(sub);
}

FatTally::Record FatTally::FileRecord(const std::string& name, const struct stat& st) const {
  Record file;
  file.clusters = CeilDiv(static_cast<unsigned long long>(st.st_size), room_.clusterBytes);
  file.slots = FatNameSlots(name);
  file.inode = st.st_ino;
  return file;
}

// Makes the count of one path what the tree holds there now.
void FatTally::Refresh(const std::string& rel) {
  struct stat st {};
  bool counted = !IsWorkName(PathBaseName(rel)) && records_.count(ParentOf(rel)) &&
                 lstat(Host(rel).c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
  const auto it = records_.find(rel);
  if (it != records_.end()) {
    Record& had = it->second;
    if (counted && had.directory == S_ISDIR(st.st_mode) && had.inode == st.st_ino) {
      if (!had.directory) {
        clusters_ -= had.clusters;
        had.clusters = CeilDiv(static_cast<unsigned long long>(st.st_size), room_.clusterBytes);
        clusters_ += had.clusters;
      }
      return;
    }
    Remove(rel);
  }
  if (!counted) return;
  if (S_ISDIR(st.st_mode))
    Scan(rel);
  else
    Add(rel, FileRecord(PathBaseName(rel), st));
}

namespace {

// The slots of the entries of a directory of the tree, from the tally when
// it follows the tree, else read.
unsigned long long DirectorySlots(const std::string& tree, const FatTally* tally,
                                  const std::string& dir) {
  std::optional<unsigned long long> counted;
  if (tally && tally->Ok()) {
    if (dir == tree)
      counted = tally->EntrySlots("");
    else if (dir.compare(0, tree.size() + 1, tree + "/") == 0)
      counted = tally->EntrySlots(dir.substr(tree.size() + 1));
  }
  if (counted) return *counted;
  unsigned long long slots = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != ".." && !IsWorkName(name)) slots += FatNameSlots(name);
    }
    closedir(d);
  }
  return slots;
}

}  // namespace

Usage UsageWith(Usage now, const FatRoom& room, const std::string& tree, const FatTally* tally,
                const std::string& hostPath, unsigned long long size, bool directory) {
  const unsigned long long cb = room.clusterBytes;
  struct stat st {};
  if (lstat(hostPath.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode) && !directory) {
      now.clusters -=
          std::min(now.clusters, CeilDiv(static_cast<unsigned long long>(st.st_size), cb));
      now.clusters += CeilDiv(size, cb);
    }
    return now;
  }
  const std::string parent = PathParent(hostPath);
  const unsigned long long slots = FatNameSlots(PathBaseName(hostPath));
  if (parent == tree && room.rootSlots > 0) {
    now.rootEntries += slots;
  } else {
    const unsigned long long had = (parent == tree ? 0 : 2) + DirectorySlots(tree, tally, parent);
    now.clusters += CeilDiv((had + slots) * 32, cb) - std::max(1ULL, CeilDiv(had * 32, cb));
  }
  now.clusters += directory ? 1 : CeilDiv(size, cb);
  return now;
}

}  // namespace ql
