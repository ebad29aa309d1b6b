// The install batch that one key in the menu of a disk folder would write
// (driver/batch_preview.h), on a scratch destination drive mapped beside it.
#pragma once

#include <filesystem>
#include <string>

namespace ql {

struct BatchPreview {
  bool ok = false;
  std::string bytes;  // the file as written
  std::string error;  // why there is none
};

// source and dest: the drive letters the installer would be started with.
BatchPreview PreviewInstallBatch(const std::filesystem::path& disk, char key, char source,
                                 char dest);

}  // namespace ql
