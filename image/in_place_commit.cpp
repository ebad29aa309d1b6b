#include "image/in_place_commit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "host/process.h"
#include "image/fat_layout.h"
#include "image/fat_room.h"
#include "image/open_holders.h"

namespace ql {
namespace {

constexpr unsigned long long kChunk = 1ULL << 20;

std::string Failed(const std::string& call, int error) {
  return call + ": " + std::strerror(error);
}

// Past the end of the work file is a hole: zeros.
bool ReadAll(int fd, std::string& into, unsigned long long offset, size_t bytes) {
  into.resize(bytes);
  const ssize_t n = ReadAllAt(fd, into.data(), bytes, offset);
  if (n < 0) return false;
  std::fill(into.begin() + n, into.end(), '\0');
  return true;
}

// Copies a range of the image into the work file.
bool Populate(int image, int work, unsigned long long offset, unsigned long long length) {
  std::string chunk;
  for (unsigned long long at = 0; at < length; at += kChunk) {
    const size_t size = static_cast<size_t>(std::min(kChunk, length - at));
    if (!ReadAll(image, chunk, offset + at, size) ||
        !WriteAllAt(work, chunk.data(), chunk.size(), offset + at))
      return false;
  }
  return true;
}

// The units (of unit bytes) of a range where the work file differs from
// the image, as regions.
bool Differences(int image, int work, unsigned long long offset, unsigned long long length,
                 unsigned long long unit, std::vector<Region>& out) {
  std::string was, is;
  for (unsigned long long at = 0; at < length; at += kChunk) {
    const size_t size = static_cast<size_t>(std::min(kChunk, length - at));
    if (!ReadAll(image, was, offset + at, size) || !ReadAll(work, is, offset + at, size))
      return false;
    for (size_t u = 0; u < size; u += unit) {
      const size_t n = std::min<size_t>(unit, size - u);
      if (was.compare(u, n, is, u, n) == 0) continue;
      const unsigned long long where = offset + at + u;
      if (!out.empty() && out.back().offset + out.back().length == where)
        out.back().length += n;
      else
        out.push_back({where, n});
    }
  }
  return true;
}

struct Volume {
  FatLayout layout;
  std::optional<FatTable> fat;
  std::optional<FatWalk> walk;
};

std::optional<std::string> ReadVolume(int fd, Volume& v, const char* which) {
  std::string why;
  const std::optional<FatLayout> layout = ReadFatLayout(fd, why);
  if (layout) {
    v.layout = *layout;
    v.fat = ReadFatTable(fd, v.layout, why);
  }
  if (v.fat) v.walk = WalkFat(fd, v.layout, *v.fat, why);
  if (!v.walk) return std::string(which) + why;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> PlanInWorkFile(int fd, const std::string& work, const CommitPlan& plan,
                                          const std::string& tree, std::vector<Region>& regions) {
  regions.clear();
  Volume image;
  if (auto why = ReadVolume(fd, image, "the image")) return why;
  struct stat st {};
  if (fstat(fd, &st) != 0) return Failed("fstat", errno);
  unlink(work.c_str());
  const int out = open(work.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) return Failed("open " + work, errno);
  std::optional<std::string> why;
  // What mtools reads to apply a plan, and nothing of the files' data.
  const FatLayout& l = image.layout;
  if (ftruncate(out, st.st_size) != 0 || !Populate(fd, out, 0, l.dataStart))
    why = Failed("write " + work, errno);
  for (size_t i = 0; !why && i < image.walk->directoryClusters.size(); ++i)
    if (!Populate(fd, out, l.ClusterOffset(image.walk->directoryClusters[i]), l.clusterBytes))
      why = Failed("write " + work, errno);
  if (!why) why = Apply(plan, work + (l.volume ? "@@" + std::to_string(l.volume) : ""), tree);
  Volume after;
  if (!why) why = ReadVolume(out, after, "what mtools made of the image");
  if (why) {
    close(out);
    return why;
  }
  const FatLayout& a = after.layout;
  if (a.dataStart != l.dataStart || a.clusterBytes != l.clusterBytes || a.clusters != l.clusters) {
    close(out);
    return "mtools changed the volume's geometry";
  }
  // The clusters the work file holds that the image must take: every
  // directory's, and the files' the plan wrote.
  std::unordered_set<unsigned long long> taken(after.walk->directoryClusters.begin(),
                                               after.walk->directoryClusters.end());
  for (const MtoolsCall& call : plan) {
    for (const std::string& host : call.hosts) {
      const std::string target =
          call.target.back() == '/' ? call.target + PathBaseName(host) : call.target;
      const std::optional<int> found = after.walk->Find(target);
      if (!found || *found < 0) {
        close(out);
        return "mtools wrote " + target + ", and it is not there";
      }
      for (const int file : after.walk->FilesUnder(*found))
        for (const unsigned long long c : after.walk->entries[static_cast<size_t>(file)].chain)
          taken.insert(c);
    }
  }
  // Anything else mtools took from the free clusters would be lost.
  for (unsigned long long c = 2; c < a.clusters + 2; ++c) {
    if (!after.fat->Free(c) && image.fat->Free(c) && !taken.count(c)) {
      close(out);
      return "mtools took cluster " + std::to_string(c) + " for what the plan never wrote";
    }
  }
  std::vector<unsigned long long> clusters(taken.begin(), taken.end());
  std::sort(clusters.begin(), clusters.end());
  bool read = Differences(fd, out, 0, l.dataStart, l.sectorBytes, regions);
  for (size_t i = 0; read && i < clusters.size(); ++i)
    read =
        Differences(fd, out, l.ClusterOffset(clusters[i]), l.clusterBytes, l.sectorBytes, regions);
  const int error = errno;
  close(out);
  if (!read) return Failed("read", error);
  return std::nullopt;
}

std::optional<std::string> CommitInPlace(int fd, const std::string& image, const std::string& work,
                                         const CommitPlan& plan, const std::string& tree,
                                         const std::function<std::optional<std::string>()>& stopped,
                                         bool& unchanged, const std::function<void()>& planned) {
  unchanged = true;
  std::vector<Region> regions;
  if (auto why = PlanInWorkFile(fd, work, plan, tree, regions)) return why;
  if (regions.empty()) return std::nullopt;
  // A program that opened the image meanwhile (an emulator that mounted it
  // during the session) would write beside the session's writes.
  struct stat held {};
  if (fstat(fd, &held) == 0)
    for (const OpenHolder& other : OtherHolders(held.st_dev, held.st_ino))
      return other.program + " (process " + std::to_string(other.pid) +
             ") opened it during the session; end that program first";
  const std::string journal = JournalPath(image);
  // Room for the journal, and for what goes into holes of a sparse image
  // (at most all of it), both known now; refused before the image is
  // touched.
  unsigned long long needed = JournalBytes(regions), holes = 0;
  struct stat st {
  }, there{};
  if (fstat(fd, &st) == 0 && static_cast<unsigned long long>(st.st_blocks) * 512 <
                                 static_cast<unsigned long long>(st.st_size))
    for (const Region& r : regions) holes += r.length;
  struct statvfs room {};
  const std::string folder = PathParent(journal);
  if (stat(folder.c_str(), &there) == 0 && there.st_dev == st.st_dev) needed += holes;
  if (statvfs(folder.c_str(), &room) == 0) {
    const unsigned long long free = static_cast<unsigned long long>(room.f_bavail) *
                                    static_cast<unsigned long long>(room.f_frsize);
    if (free < needed)
      return "its journal's folder " + folder + " has " + std::to_string(free) +
             " bytes free, and writing it back needs " + std::to_string(needed) +
             " bytes there (the old content of what it writes)";
  }
  const int from = OpenRetrying(work.c_str(), O_RDONLY);
  if (from < 0) return Failed("open " + work, errno);
  if (planned) planned();
  std::optional<std::string> why = WriteJournaled(fd, from, regions, journal, stopped, unchanged);
  close(from);
  return why;
}

}  // namespace ql
