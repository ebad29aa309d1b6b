// qlsetup --install NAME,... and --dry-run: the packages to choose by name on
// every disk, in place of keys typed at the menu.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dos/host_dos.h"
#include "host/temp_folder.h"

namespace ql {

struct UnattendedRequest {
  std::vector<std::string> names;  // as given, each at most once
  bool everything = false;         // --install everything: Install Everything
  bool dryRun = false;             // write the plan, change nothing
  bool active() const { return everything || !names.empty(); }
  // "--install base,fonts" as the summary and the log repeat it.
  std::string Asked() const;
};

// What one session of an unattended install is given.
struct UnattendedSession {
  int keys = -1;                   // the installer's keys (KeysPipe)
  std::string asked;               // UnattendedRequest::Asked
  std::vector<std::string> notes;  // for the summary: the scripts left out
  bool choosesNothing = false;     // nothing asked for is on the disk
};

// Takes --install's value into request: "" when good, else what is wrong.
std::string TakeInstallNames(const std::string& value, UnattendedRequest& request);

// This process's drive map with the destination drive replaced by a fresh
// scratch folder holding \EMTEX\BIN, every image read-only: where a disk's
// plan is made without writing anything of the session's.
class PlanDrives {
 public:
  explicit PlanDrives(char destination);  // throws std::runtime_error
  // nullptr and error when the map is unusable.
  std::unique_ptr<HostDos> Open(std::string& error) const;

 private:
  char destination_;
  TempFolder scratch_;
};

// A pipe that holds keys and then ends: the installer's keys for one
// session. -1 when none can be made. The caller closes it.
int KeysPipe(const std::string& keys);

}  // namespace ql
