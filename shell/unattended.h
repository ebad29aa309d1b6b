// qlsetup --install NAME,... and --dry-run: the packages to choose by name on
// every disk, in place of keys typed at the menu.
#pragma once

#include <string>
#include <vector>

namespace ql {

struct UnattendedRequest {
  std::vector<std::string> names;  // as given, each at most once
  bool everything = false;         // --install everything: Install Everything
  bool dryRun = false;             // write the plan, change nothing
  bool active() const { return everything || !names.empty(); }
  // "--install base,fonts" as the summary and the log repeat it.
  std::string Asked() const;
};

// Takes --install's value into request: "" when good, else what is wrong.
std::string TakeInstallNames(const std::string& value, UnattendedRequest& request);

}  // namespace ql
