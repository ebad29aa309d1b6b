#include "image/disk_geometry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/process.h"
#include "image/fat_room.h"

namespace ql {

std::optional<DiskGeometry> ReadDiskGeometry(const std::string& image, std::string& error) {
  const int fd = OpenRetrying(image.c_str(), O_RDONLY);
  if (fd < 0) {
    error = image + ": cannot be read";
    return std::nullopt;
  }
  struct stat st {};
  unsigned char boot[512] = {};
  FatRoom room;
  const std::optional<unsigned long long> offset =
      fstat(fd, &st) == 0 ? FindFatVolume(fd, room, error) : std::nullopt;
  const bool read = offset && pread(fd, boot, sizeof boot, static_cast<off_t>(*offset)) ==
                                  static_cast<ssize_t>(sizeof boot);
  close(fd);
  if (!read) {
    if (error.empty()) error = ": no FAT boot sector";
    error = image + error;
    return std::nullopt;
  }
  DiskGeometry g;
  g.sectorBytes = boot[11] | (boot[12] << 8);
  g.trackSectors = boot[24] | (boot[25] << 8);
  g.heads = boot[26] | (boot[27] << 8);
  if (g.sectorBytes == 0 || g.trackSectors == 0 || g.heads == 0) {
    error = image + ": its boot sector holds no disk geometry";
    return std::nullopt;
  }
  const unsigned long long bytes = static_cast<unsigned long long>(st.st_size);
  g.cylinders = bytes / (static_cast<unsigned long long>(g.sectorBytes) * g.trackSectors * g.heads);
  g.floppy = bytes <= 2949120;
  return g;
}

}  // namespace ql
