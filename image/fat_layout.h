// Where a FAT volume keeps what on its image: the boot sector's geometry,
// the FAT's chains and the directory tree, read straight from the bytes
// (mtools reads files; the write-back needs to know which bytes hold what).
// Nothing here prints or exits.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ql {

// Byte offsets are from the start of the image file.
struct FatLayout {
  unsigned long long volume = 0;  // where the volume starts (0, or its MBR partition)
  unsigned long long sectorBytes = 512;
  unsigned long long clusterBytes = 512;
  unsigned long long fatStart = 0;  // the first FAT
  unsigned long long fatBytes = 0;  // one FAT
  unsigned fats = 2;
  unsigned long long rootStart = 0, rootBytes = 0;  // a fixed root (FAT12/16); 0 on FAT32
  unsigned long long rootCluster = 0;               // FAT32's root
  unsigned long long dataStart = 0;                 // cluster 2
  unsigned long long clusters = 0;                  // data clusters
  int bits = 12;                                    // 12, 16 or 32

  unsigned long long ClusterOffset(unsigned long long cluster) const {
    return dataStart + (cluster - 2) * clusterBytes;
  }
  bool IsCluster(unsigned long long cluster) const {
    return cluster >= 2 && cluster < clusters + 2;
  }
};

// The layout of the volume of an image open as fd. nullopt and why not.
std::optional<FatLayout> ReadFatLayout(int fd, std::string& why);

// One FAT, as read from the image.
class FatTable {
 public:
  FatTable(const FatLayout& layout, std::string bytes)
      : layout_(layout), bytes_(std::move(bytes)) {}
  // The FAT's entry for a cluster (0 free, >= EndMark() the chain's end).
  unsigned long long Next(unsigned long long cluster) const;
  bool Free(unsigned long long cluster) const { return Next(cluster) == 0; }
  // The chain from start, at most as long as the volume has clusters; empty
  // when start is no cluster.
  std::vector<unsigned long long> Chain(unsigned long long start) const;

 private:
  FatLayout layout_;
  std::string bytes_;
};

std::optional<FatTable> ReadFatTable(int fd, const FatLayout& layout, std::string& why);

// A file or directory of the volume's tree.
struct FatEntry {
  std::string shortName;  // "README.TXT", as the entry holds it (upper case)
  std::string longName;   // its VFAT name, or empty
  int parent = -1;        // index of its directory in the walk, -1 the root
  bool directory = false;
  unsigned attributes = 0;
  unsigned long long start = 0, size = 0;
  std::vector<unsigned long long> chain;
};

struct FatWalk {
  std::vector<FatEntry> entries;
  // The clusters of every directory, the root's too on FAT32.
  std::vector<unsigned long long> directoryClusters;
  // The entry a path names ("::/A/Long name.txt"), each part matched by its
  // short or its long name in any case; -1 the root, nullopt none.
  std::optional<int> Find(const std::string& imagePath) const;
  // The files below (and including) entry index.
  std::vector<int> FilesUnder(int index) const;
  // By directory and upper-case name, short and long.
  std::map<std::pair<int, std::string>, int> names;
};

// Walks every directory of the volume from its root. nullopt and why when
// a directory cannot be read or its chain is broken.
std::optional<FatWalk> WalkFat(int fd, const FatLayout& layout, const FatTable& fat,
                               std::string& why);

}  // namespace ql
