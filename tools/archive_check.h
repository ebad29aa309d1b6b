// A package archive as the installer's unpacking will meet it: the same
// archiver run on it as the install batch's line runs it, into a scratch
// folder, and the installer's own move-in asked what of it would be
// installed, so that the check and the installer cannot disagree.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tools/finding.h"

namespace ql {

// `hostPath` is an .ARJ or .ZIP file; findings name it. drive is the folder
// the entries go into as drive C: (empty: a new empty one, removed after).
std::vector<Finding> CheckArchive(const std::filesystem::path& hostPath,
                                  const std::filesystem::path& drive = {});

}  // namespace ql
