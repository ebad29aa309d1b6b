// What one archive came to when the interpreter unpacked it: what the
// session's summary is made of.
#pragma once

#include <string>
#include <vector>

namespace ql {

struct SkippedEntry {
  std::string name;         // inside the archive, as DOS shows it ("EMTEX\AUX.TXT")
  std::string reason;       // "disk full", "name DOS cannot hold", ...
  std::string stored = {};  // as the archiver unpacked it ("emtex/aux.txt"); empty when unknown
};

struct ArchiveResult {
  std::string archive;  // its DOS name, "A:\BASE.ZIP"
  int installed = 0;    // files placed on the drive
  std::vector<SkippedEntry> skipped;
  std::string failure;  // why nothing of it was installed; empty when it unpacked
  int level = 0;        // the ERRORLEVEL it gave
};

}  // namespace ql
