// The move-in: what an archiver unpacked into a private folder goes onto
// the drive through DOS name resolution: into the existing directory
// whatever the case of its name, new names in upper case, never a second
// host entry for one DOS name, nothing outside the drive's root. Links,
// special files, names DOS cannot hold and entries that clash with what is
// on the drive are skipped and reported. This is the one place that decides
// whether an entry is installed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "dos/dos_machine.h"
#include "shell/archive_result.h"
#include "shell/output.h"
#include "shell/program_table.h"

namespace ql {

// A DOS path no longer than this (drive, root, 63 more) is one DOS can
// reach; a directory deeper than that is not installed.
constexpr std::size_t kLongestDosPath = 3 + 63;

struct InstallReport {
  int installed = 0;
  std::vector<SkippedEntry> skipped;
};

// The archive the entries came from, whose own directory says what the
// host archivers do not keep: DOS attributes, and which of two spellings of
// one DOS name came later.
struct ArchiveSource {
  ProgramKind kind;
  std::string hostPath;
};

// Moves what a host program unpacked into tempRoot onto the drive below the
// DOS directory target (which exists); each skipped entry gets a line on
// out. First the archive's own rules (links, special files, names DOS
// cannot hold, paths too long, two spellings of one name), then the
// drive's (what is there already, read-only files, room). installed counts
// the files the drive holds from it afterwards.
InstallReport InstallUnpacked(DosMachine& dos, const std::string& tempRoot,
                              const std::string& target, Output& out,
                              const ArchiveSource* source = nullptr);

}  // namespace ql
