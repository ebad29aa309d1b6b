/*
 * Turns the raw bytes of an open image into a geometry, an in-memory FAT and a flat list of
 * entries linked by parent index. The calls build on one another: ReadFatLayout gives the offsets,
 * ReadFatTable loads one FAT by them, and WalkFat follows that table's chains to list the tree.
 * Find and FilesUnder then work on the finished walk alone, without reading the image again.
 * Failures come back as nullopt, with a message fragment in why that starts with a colon, ready to
 * follow a name.
 */
#include "image/fat_layout.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "dos/dos_name.h"
#include "host/process.h"
#include "image/fat_room.h"

namespace ql {
namespace {

constexpr unsigned kLongNameAttributes = 0x0F;
constexpr unsigned kVolumeLabel = 0x08;
constexpr unsigned kDirectory = 0x10;
constexpr size_t kEntryBytes = 32;
// Deeper than any tree DOS can name (its paths end at 64 characters).
constexpr int kDeepest = 64;

// A short read counts as failure, so the contents of into are only meaningful when this returns
// true.
bool ReadAt(int fd, std::string& into, unsigned long long offset, size_t bytes) {
  into.resize(bytes);
  return ReadAllAt(fd, into.data(), bytes, offset) == static_cast<ssize_t>(bytes);
}

unsigned long long Word(const unsigned char* b) {
  return b[0] | (b[1] << 8);
}
// Word already returns 64 bits, so shifting a high half of 0x8000 or more neither overflows nor
// turns negative.
unsigned long long Dword(const unsigned char* b) {
  return Word(b) | (Word(b + 2) << 16);
}

// UTF-16 code units of a long name as UTF-8 (no surrogates on FAT names
// DOS programs make).
void AppendUtf8(std::string& out, unsigned unit) {
  if (unit < 0x80) {
    out += static_cast<char>(unit);
  } else if (unit < 0x800) {
    // For example 0x00E9 becomes the two bytes 0xC3 0xA9.
    out += static_cast<char>(0xC0 | (unit >> 6));
    out += static_cast<char>(0x80 | (unit & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (unit >> 12));
    out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (unit & 0x3F));
  }
}

std::string ShortName(const unsigned char* e) {
  std::string base(reinterpret_cast<const char*>(e), 8),
      ext(reinterpret_cast<const char*>(e + 8), 3);
  // 0xE5 as a first byte marks a deleted entry, so a name that really begins with that byte is
  // stored with 0x05 instead.
  if (static_cast<unsigned char>(base[0]) == 0x05) base[0] = static_cast<char>(0xE5);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  while (!ext.empty() && ext.back() == ' ') ext.pop_back();
  return ext.empty() ? base : base + "." + ext;
}

}  // namespace

std::optional<FatLayout> ReadFatLayout(int fd, std::string& why) {
  FatRoom room;
  const std::optional<unsigned long long> offset = FindFatVolume(fd, room, why);
  if (!offset) return std::nullopt;
  std::string sector;
  if (!ReadAt(fd, sector, *offset, 512)) {
    why = ": not a FAT image (no boot sector)";
    return std::nullopt;
  }
  const auto* b = reinterpret_cast<const unsigned char*>(sector.data());
  FatLayout l;
  l.volume = *offset;
  l.sectorBytes = Word(b + 11);
  l.clusterBytes = l.sectorBytes * b[13];
  const unsigned long long reserved = Word(b + 14);
  l.fats = b[16];
  const unsigned long long rootEntries = Word(b + 17);
  unsigned long long sectors = Word(b + 19);
  // The 16-bit sector count is zero when the volume's count is held in the 32-bit field; the FAT
  // size below works the same way on FAT32.
  if (sectors == 0) sectors = Dword(b + 32);
  unsigned long long fatSectors = Word(b + 22);
  if (fatSectors == 0) fatSectors = Dword(b + 36);
  const unsigned long long rootSectors = CeilDiv(rootEntries * kEntryBytes, l.sectorBytes);
  const unsigned long long dataSector = reserved + l.fats * fatSectors + rootSectors;
  // Besides refusing nonsense, this keeps the subtraction below from wrapping around.
  if (reserved == 0 || fatSectors == 0 || l.fats == 0 || dataSector >= sectors) {
    why = ": not a FAT image (its boot sector holds no FAT geometry)";
    return std::nullopt;
  }
  l.clusters = (sectors - dataSector) / b[13];
  // The cluster count alone decides the FAT's width. A floppy of 2880 sectors with 1 reserved, two
  // FATs of 9 and 224 root entries (14 sectors) has its data at sector 33, so 2847 one-sector
  // clusters and 12 bits.
  l.bits = l.clusters < 4085 ? 12 : l.clusters < 65525 ? 16 : 32;
  l.fatStart = l.volume + reserved * l.sectorBytes;
  l.fatBytes = fatSectors * l.sectorBytes;
  l.rootStart = l.fatStart + l.fats * l.fatBytes;
  l.rootBytes = rootSectors * l.sectorBytes;
  l.dataStart = l.rootStart + l.rootBytes;
  if (l.bits == 32) l.rootCluster = Dword(b + 44);
  // The FAT must name every cluster.
  if (l.fatBytes * 8 < (l.clusters + 2) * static_cast<unsigned long long>(l.bits)) {
    why = ": not a FAT image (its FAT is too small for its clusters)";
    return std::nullopt;
  }
  return l;
}

// The cluster must satisfy IsCluster: ReadFatLayout refuses a FAT with fewer than clusters + 2
// entries, which keeps the reads here inside bytes_.
unsigned long long FatTable::Next(unsigned long long cluster) const {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes_.data());
  if (layout_.bits == 12) {
    // Two 12-bit entries share three bytes. With bytes 3 to 5 holding 03 40 00, cluster 2 reads
    // 0x4003 at 3 and keeps the low 12 bits, 3; cluster 3 reads 0x0040 at 4 and shifts to 4.
    const unsigned long long at = cluster + cluster / 2;
    const unsigned long long pair = Word(b + at);
    const unsigned long long next = (cluster & 1) ? pair >> 4 : pair & 0xFFF;
    // The range of end marks is folded into one value, the same for 12 and 16 bits.
    return next >= 0xFF8 ? 0x0FFFFFFF : next;
  }
  if (layout_.bits == 16) {
    const unsigned long long next = Word(b + cluster * 2);
    return next >= 0xFFF8 ? 0x0FFFFFFF : next;
  }
  // The top four bits of a FAT32 entry are reserved and not part of the cluster number.
  return Dword(b + cluster * 4) & 0x0FFFFFFF;
}

// A looping chain is cut at clusters + 1 items, more than can be distinct, so it must contain a
// repeat; WalkFat relies on that to detect a looping directory.
std::vector<unsigned long long> FatTable::Chain(unsigned long long start) const {
  std::vector<unsigned long long> chain;
  for (unsigned long long c = start; layout_.IsCluster(c) && chain.size() <= layout_.clusters;
       c = Next(c))
    chain.push_back(c);
  return chain;
}

std::optional<FatTable> ReadFatTable(int fd, const FatLayout& layout, std::string& why) {
  std::string bytes;
  if (!ReadAt(fd, bytes, layout.fatStart, static_cast<size_t>(layout.fatBytes))) {
    why = ": its FAT cannot be read";
    return std::nullopt;
  }
  return FatTable(layout, std::move(bytes));
}

std::optional<FatWalk> WalkFat(int fd, const FatLayout& layout, const FatTable& fat,
                               std::string& why) {
  FatWalk walk;
  std::unordered_set<unsigned long long> seen;
  // Directories to read: the entry's index (-1 the root) and its depth.
  std::vector<std::pair<int, int>> pending = {{-1, 0}};
  while (!pending.empty()) {
    // Copied, not referenced, because pop_back destroys the element.
    const auto [index, depth] = pending.back();
    pending.pop_back();
    std::vector<unsigned long long> chain;
    std::string bytes;
    if (index < 0 && layout.bits != 32) {
      if (!ReadAt(fd, bytes, layout.rootStart, static_cast<size_t>(layout.rootBytes))) {
        why = ": its root directory cannot be read";
        return std::nullopt;
      }
    } else {
      const unsigned long long start =
          index < 0 ? layout.rootCluster : walk.entries[static_cast<size_t>(index)].start;
      chain = fat.Chain(start);
      if (index >= 0) walk.entries[static_cast<size_t>(index)].chain = chain;
      for (const unsigned long long c : chain) {
        // A cluster in two directories, or twice in one: a broken volume.
        if (!seen.insert(c).second) {
          why = ": a directory's clusters are also another's (run fsck.fat)";
          return std::nullopt;
        }
        std::string one;
        if (!ReadAt(fd, one, layout.ClusterOffset(c), static_cast<size_t>(layout.clusterBytes))) {
          why = ": a directory cannot be read";
          return std::nullopt;
        }
        bytes += one;
        walk.directoryClusters.push_back(c);
      }
    }
    std::string longName;
    for (size_t at = 0; at + kEntryBytes <= bytes.size(); at += kEntryBytes) {
      const auto* e = reinterpret_cast<const unsigned char*>(bytes.data() + at);
      // A zero first byte ends this directory; whatever follows in its clusters is leftover.
      if (e[0] == 0x00) break;
      if (e[0] == 0xE5) {
        // A long name belongs to the short entry right after it, so a deleted entry in between
        // drops what was gathered.
        longName.clear();
        continue;
      }
      const unsigned attributes = e[11];
      // Must be tested before the volume label, whose bit is also set in long-name entries.
      if ((attributes & 0x3F) == kLongNameAttributes) {
        // Stored last part first, 13 units each.
        std::string part;
        for (const int offset : {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30}) {
          const unsigned unit = static_cast<unsigned>(Word(e + offset));
          if (unit == 0 || unit == 0xFFFF) break;
          AppendUtf8(part, unit);
        }
        // 0x40 marks the last part, which comes first and starts a new name: "Long file name.txt"
        // arrives as "e.txt", then "Long file nam" is put in front.
        longName = (e[0] & 0x40) ? part : part + longName;
        continue;
      }
      if (attributes & kVolumeLabel) {
        longName.clear();
        continue;
      }
      FatEntry entry;
      entry.shortName = ShortName(e);
      entry.longName = std::move(longName);
      longName.clear();
      // These point back to directories already walked, and following them would trip the check
      // for shared clusters.
      if (entry.shortName == "." || entry.shortName == "..") continue;
      entry.parent = index;
      entry.directory = (attributes & kDirectory) != 0;
      entry.attributes = attributes;
      // The high half of the start cluster exists only on FAT32.
      entry.start = Word(e + 26) | (layout.bits == 32 ? Word(e + 20) << 16 : 0);
      entry.size = Dword(e + 28);
      // A directory gets its chain when it is taken from pending. An empty file starts at 0, which
      // is no cluster, so its chain stays empty.
      if (!entry.directory) entry.chain = fat.Chain(entry.start);
      walk.entries.push_back(std::move(entry));
      if (walk.entries.back().directory) {
        if (depth >= kDeepest) {
          why = ": its directories nest deeper than DOS can reach (run fsck.fat)";
          return std::nullopt;
        }
        pending.emplace_back(static_cast<int>(walk.entries.size() - 1), depth + 1);
      }
    }
  }
  for (size_t i = 0; i < walk.entries.size(); ++i) {
    const FatEntry& e = walk.entries[i];
    // emplace keeps the first entry for a name, so Find returns the earlier of two duplicates in a
    // directory.
    walk.names.emplace(std::pair(e.parent, DosUpper(e.shortName)), static_cast<int>(i));
    if (!e.longName.empty())
      walk.names.emplace(std::pair(e.parent, DosUpper(e.longName)), static_cast<int>(i));
  }
  return walk;
}

std::optional<int> FatWalk::Find(const std::string& imagePath) const {
  std::string rel = imagePath.compare(0, 3, "::/") == 0 ? imagePath.substr(3) : imagePath;
  while (!rel.empty() && rel.back() == '/') rel.pop_back();
  // Starts at the root, so an empty path or "::/" yields -1.
  int at = -1;
  size_t start = 0;
  while (start < rel.size()) {
    const size_t end = std::min(rel.find('/', start), rel.size());
    const std::string part = rel.substr(start, end - start);
    start = end + 1;
    const auto found = names.find(std::pair(at, DosUpper(part)));
    if (found == names.end()) return std::nullopt;
    at = found->second;
  }
  return at;
}

// One pass is enough, as each entry inherits from its parent's flag. Index -1 matches the parent
// of every root entry and so gives all files of the volume; a file's index gives just that file.
std::vector<int> FatWalk::FilesUnder(int index) const {
  std::vector<int> out;
  std::vector<bool> inside(entries.size(), false);
  // Parents come before their entries in the walk.
  for (size_t i = 0; i < entries.size(); ++i) {
    const int parent = entries[i].parent;
    inside[i] = static_cast<int>(i) == index || parent == index ||
                (parent >= 0 && inside[static_cast<size_t>(parent)]);
    if (inside[i] && !entries[i].directory) out.push_back(static_cast<int>(i));
  }
  return out;
}

}  // namespace ql
