// The geometry of a disk image as an emulator wants it given: DOSBox's
// imgmount takes a hard disk without a partition table only with
// -size BYTES,SECTORS,HEADS,CYLINDERS.
#pragma once

#include <optional>
#include <string>

namespace ql {

struct DiskGeometry {
  unsigned sectorBytes = 512, trackSectors = 0, heads = 0;
  unsigned long long cylinders = 0;
  bool floppy = false;  // 2.88 MB or less: mounted as a floppy
};

// From the boot sector of the image's FAT volume and the image's size;
// nullopt and why not.
std::optional<DiskGeometry> ReadDiskGeometry(const std::string& image, std::string& error);

}  // namespace ql
