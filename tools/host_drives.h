// The DOS machine the installer would see for some host folders, built in
// this process from a QLSETUP_DRIVE_<letter> environment of its own, so that
// tools read disks through the installer's own DOS services.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"

namespace ql {

class DosMachine;

class HostDrives {
 public:
  // letter: A to Z, either case.
  void Map(char letter, const std::filesystem::path& folder);
  // Any other variable of the DOS environment (EMTEXDIR, QLSETUP_PATH, ...).
  void Set(const std::string& name, const std::string& value);

  std::unique_ptr<Dos> CreateDos(std::string& error) const;

  // The host entry behind a DOS path ("A:\QUILET01.INS") as that DOS sees
  // it, or empty when it sees none.
  std::filesystem::path HostPath(std::string_view dosPath) const;
  // The files (not hidden, system or folders) a DOS pattern with a wildcard
  // in its last part matches, as DIR lists them.
  std::vector<std::filesystem::path> HostPaths(std::string_view pattern) const;

 private:
  std::vector<std::string> Environment() const;
  std::unique_ptr<DosMachine> Machine() const;  // nullptr when the map is unusable
  std::map<std::string, std::string> variables_;
};

}  // namespace ql
