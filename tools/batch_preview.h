// The install batch that one key in the menu of a disk would write, made by
// the installer's own OpenInstallBatch, RunMenu and FinishInstallBatch on a
// scratch destination drive, so its bytes are the installer's.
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
