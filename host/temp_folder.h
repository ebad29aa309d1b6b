// A fresh host folder under the temporary directory, removed with its
// contents when this goes.
#pragma once

#include <filesystem>

namespace ql {

class TempFolder {
 public:
  TempFolder();  // throws std::runtime_error when none can be made
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace ql
