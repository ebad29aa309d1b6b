// A package archive as the installer's unpacking will meet it: whole (the
// archiver's own test), and every entry one that the installer installs.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tools/finding.h"

namespace ql {

// `hostPath` is an .ARJ or .ZIP file; findings name it.
std::vector<Finding> CheckArchive(const std::filesystem::path& hostPath);

}  // namespace ql
