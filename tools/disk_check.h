// The disk checker: how the installer will read a distribution disk, told as
// findings for the people who make the disks. Everything the installer does
// with the disk is done here by the installer's own code (reader, DOS
// services, menu drawing); this only compares what it did with what the
// disk's maker meant.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "term/console.h"
#include "tools/finding.h"
#include "tools/list_reading.h"
#include "tools/list_trace.h"

namespace ql {

struct DiskReport {
  std::filesystem::path folder;
  std::string listPath;  // the install list the installer reads, as a host path for messages
  ListReading reading;
  ListTrace trace;
  Screen menu;
  std::vector<Finding> findings;
};

DiskReport CheckDisk(const std::filesystem::path& folder);

// Across the disks of one distribution, in the order given: disk ids in
// sequence and not repeated, no package on two disks.
std::vector<Finding> CheckAcrossDisks(const std::vector<DiskReport>& disks);

}  // namespace ql
