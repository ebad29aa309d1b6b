// What a ZIP or ARJ archive's own directory says of its entries, read
// without unpacking anything: the names as stored, in the archive's order,
// and the DOS attributes of entries made on DOS (and its kin: OS/2,
// Windows), which the host archivers do not keep.
#pragma once

#include <functional>
#include <string>

#include "shell/program_table.h"

namespace ql {

struct ArchiveEntry {
  std::string name;        // as stored, "/" between its parts
  bool folder = false;     // a directory entry
  int dosAttributes = -1;  // read-only, hidden, system, ... bits; -1 when not made on DOS
};

// Calls each for every entry, in order. false when the file is not an
// archive of that kind as far as its directory goes (the archiver itself
// says what is wrong with it).
bool ForEachArchiveEntry(ProgramKind kind, const std::string& hostPath,
                         const std::function<void(const ArchiveEntry&)>& each);

}  // namespace ql
