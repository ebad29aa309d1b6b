// A scratch directory for one fuzzing process, removed when it ends.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ql::fuzz {

const std::filesystem::path& ScratchDir();
// NAME=VALUE strings as a null-terminated array for DosMachine/HostDos.
class EnvBlock {
 public:
  explicit EnvBlock(std::vector<std::string> vars);
  char** get() { return pointers_.data(); }

 private:
  std::vector<std::string> vars_;
  std::vector<char*> pointers_;
};
// True when path lies under root: lexically, and once every link on the way
// has been followed.
bool IsUnder(const std::filesystem::path& path, const std::filesystem::path& root);
// True when path itself lies under root lexically and its parent lies under
// root once links are followed: a name that may be created.
bool IsNewNameUnder(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace ql::fuzz
