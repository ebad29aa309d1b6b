// Fresh host folders under the temporary directory (TMPDIR, else /tmp).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ql {

// A new private folder whose name starts with prefix; empty, errno set,
// when none can be made. The caller removes it.
std::string MakeTemporaryFolder(std::string_view prefix);

// One removed with its contents when this goes.
class TempFolder {
 public:
  // throws std::runtime_error when none can be made
  explicit TempFolder(std::string_view prefix = "qltool");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace ql
