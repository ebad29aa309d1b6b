// A host path with every link resolved.
#pragma once

#include <optional>
#include <string>

namespace ql {

// nullopt when the path leads nowhere.
std::optional<std::string> RealPath(const std::string& path);

}  // namespace ql
