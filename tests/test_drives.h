// The one fixture for tests on DOS drives: host folders below one temporary
// directory, the environment that maps them (and anything else a run needs),
// the host DOS machine of that environment, and programs of the build run
// with it.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"
#include "dos/dos_machine.h"
#include "tests/test_support.h"

namespace ql::test {

class TestDrives {
 public:
  // Each letter a drive on its own folder, named by the letter as written:
  // "ac" maps A and C on a/ and c/, "AC" on A/ and C/.
  explicit TestDrives(std::string_view letters = "ac");

  const TempDir& dir() const { return dir_; }
  const std::filesystem::path& path() const { return dir_.path(); }
  // One more drive, on a folder of any name below the temporary directory.
  void Map(char letter, const std::string& folder);
  // The host folder of a drive (either case).
  std::filesystem::path Drive(char letter) const;
  // Below the temporary directory, as TempDir does.
  std::filesystem::path Write(const std::string& relative, const std::string& bytes) const {
    return dir_.Write(relative, bytes);
  }
  std::filesystem::path MakeDir(const std::string& relative) const {
    return dir_.MakeDir(relative);
  }

  // NAME=VALUE for every later run; it replaces an entry of the same name.
  void Set(const std::string& entry);
  // The environment: the drive map, then what Set gave, then extra, a later
  // entry of a name replacing an earlier one.
  std::vector<std::string> Env(const std::vector<std::string>& extra = {}) const;
  // The host DOS machine of that environment, in this process; throws when
  // the map is unusable.
  std::unique_ptr<Dos> MakeDos(const std::vector<std::string>& extra = {}) const;
  // The DOS machine alone, for tests of the drives' rules.
  std::unique_ptr<DosMachine> MakeMachine(const std::vector<std::string>& extra = {}) const;
  // A program of the build (by its name in the bin folder) with arguments,
  // input, working directory (the temporary directory when empty) and the
  // environment.
  ProcessResult Run(const std::string& program, const std::vector<std::string>& args,
                    const std::string& input = "", const std::filesystem::path& cwd = {},
                    const std::vector<std::string>& extraEnv = {}) const;

 private:
  TempDir dir_;
  std::map<char, std::string> folders_;  // by upper-case letter
  std::vector<std::string> env_;
};

// Adds entry to env, replacing an entry of the same name.
void SetEnvEntry(std::vector<std::string>& env, const std::string& entry);

}  // namespace ql::test
