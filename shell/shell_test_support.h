// Helpers for the interpreter's tests: a DOS machine of real temporary
// directories and runs of the real qlcmd and qlsetup programs on it.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace ql::test {

// Drives A and C below one temporary directory, which also holds "outside",
// a folder no drive reaches, to prove that nothing lands there.
class DosDrives {
 public:
  DosDrives() {
    root_.MakeDir("a");
    root_.MakeDir("c");
    root_.MakeDir("outside");
  }
  std::filesystem::path A() const { return root_.path() / "a"; }
  std::filesystem::path C() const { return root_.path() / "c"; }
  std::filesystem::path Outside() const { return root_.path() / "outside"; }
  const TempDir& root() const { return root_; }

  // The environment of a session on these drives; extra entries are added.
  std::vector<std::string> Env(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> env = {"QLSETUP_DRIVE_A=" + A().string(),
                                    "QLSETUP_DRIVE_C=" + C().string(), "PATH=/usr/bin:/bin",
                                    "HOME=" + root_.path().string(), "TMPDIR=" + TempBase()};
    for (const std::string& entry : extra) {
      const std::string name = entry.substr(0, entry.find('=') + 1);
      std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
      env.push_back(entry);
    }
    return env;
  }

  ProcessResult Qlcmd(const std::vector<std::string>& args, const std::string& input = "",
                      const std::vector<std::string>& extraEnv = {}) const {
    std::vector<std::string> argv = {BinPath("qlcmd")};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, Env(extraEnv), input, C());
  }

  ProcessResult Qlsetup(const std::string& input, const std::vector<std::string>& extraEnv = {},
                        const std::vector<std::string>& args = {"a", "c"}) const {
    std::vector<std::string> argv = {BinPath("qlsetup")};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, Env(extraEnv), input, C());
  }

  // Every host path below the temporary root, relative, sorted.
  std::vector<std::string> Tree(const std::filesystem::path& under) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(under, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      out.push_back(std::filesystem::relative(it->path(), under).string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  // Private temporary files of the programs go below the test's own folder.
  std::string TempBase() const {
    std::filesystem::create_directories(root_.path() / "tmp");
    return (root_.path() / "tmp").string();
  }
  TempDir root_;
};

// The sample disks as the build made them.
inline std::filesystem::path SampleDisk(const std::string& name) {
  return std::filesystem::path(QL_SAMPLES_DIR) / name;
}

inline void CopyTree(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::create_directories(to);
  std::filesystem::copy(
      from, to,
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

}  // namespace ql::test
