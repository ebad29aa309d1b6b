#include "shell/unattended.h"

#include <algorithm>

#include "dos/dos_name.h"

namespace ql {

namespace {

constexpr char kEverything[] = "everything";

}  // namespace

std::string UnattendedRequest::Asked() const {
  std::string out = "--install ";
  if (everything) return out + kEverything;
  for (size_t i = 0; i < names.size(); ++i) out += (i ? "," : "") + names[i];
  return out;
}

std::string TakeInstallNames(const std::string& value, UnattendedRequest& request) {
  if (request.active()) return "is given twice; name every package in one, such as base,fonts";
  if (DosUpper(value) == DosUpper(std::string(kEverything))) {
    request.everything = true;
    return "";
  }
  std::vector<std::string> names;
  size_t start = 0;
  for (size_t end; start <= value.size(); start = end + 1) {
    end = value.find(',', start);
    if (end == std::string::npos) end = value.size();
    const std::string name = value.substr(start, end - start);
    // The install list's names are its first two tokens, each at most 8
    // characters: anything else could never be chosen.
    if (name.empty()) return "needs package names separated by commas, such as base,fonts";
    if (name.size() > 8 || name.find_first_of(" \t.*?") != std::string::npos)
      return name + ": not a package name (the install list's names have 1 to 8 characters)";
    if (DosUpper(name) == DosUpper(std::string(kEverything)))
      return "everything stands alone: it installs everything on each disk";
    const bool seen = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
      return DosUpper(n) == DosUpper(name);
    });
    if (!seen) names.push_back(name);
  }
  request.names = std::move(names);
  return "";
}

}  // namespace ql
