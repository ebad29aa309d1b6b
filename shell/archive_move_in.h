// The move-in: what an archiver unpacked into a private folder goes onto
// the drive through DOS name resolution: into the existing directory
// whatever the case of its name, new names in upper case, never a second
// host entry for one DOS name, nothing outside the drive's root. Links,
// special files, names DOS cannot hold and entries that clash with what is
// on the drive are skipped and reported. This is the one place that decides
// whether an entry is installed.
#pragma once

#include <string>
#include <vector>

#include "dos/dos_machine.h"
#include "shell/archive_result.h"
#include "shell/output.h"

namespace ql {

struct InstallReport {
  int installed = 0;
  std::vector<SkippedEntry> skipped;
};

// Moves what a host program unpacked into tempRoot onto the drive below the
// DOS directory target (which exists); each skipped entry gets a line on out.
InstallReport InstallUnpacked(DosMachine& dos, const std::string& tempRoot,
                              const std::string& target, Output& out);

}  // namespace ql
