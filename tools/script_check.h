// Package scripts read as the install batch starts them ("A:\SETUP A C"),
// line by line with the interpreter's own batch reader, expansion, line
// parser and command table, without running anything.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/finding.h"

namespace ql {

// The disk as a script sees it: the host file behind a DOS path on the
// source drive ("A:\BIBINST.BAT"), or nullopt when there is none.
using DiskLookup = std::function<std::optional<std::filesystem::path>(const std::string& dosPath)>;
// The files a DOS path with a wildcard in its last part matches there
// ("A:\*.STY"), as DIR would list them.
using DiskMatch = std::function<std::vector<std::filesystem::path>(const std::string& pattern)>;

struct ScriptReport {
  std::vector<Finding> findings;
  std::set<std::filesystem::path> used;  // the disk's files the scripts use
};

// `script`: the DOS path of the script without its extension, as the
// install batch names it ("A:\setup"); `shown`: its host path for messages.
// Files named with a wildcard count as used when match is given.
void CheckScript(const std::string& script, char source, char dest, const DiskLookup& lookup,
                 ScriptReport& report, const DiskMatch& match = {});

}  // namespace ql
