// The installer's own ReadInstallList, run on a disk folder mapped as the
// source drive, or on given bytes as a disk's only install list.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "media/install_list.h"

namespace ql {

struct ListReading {
  bool found = false;                // the reader returned: the installer goes on
  std::string fatalMessage;          // else what it shows on row 10 before it stops
  std::string fileName;              // the match FindFile gives first: the file read
  std::vector<std::string> matches;  // every match, in the order DOS lists them
  std::filesystem::path hostPath;    // of fileName
  InstallList list;
};

ListReading ReadDiskInstallList(const std::filesystem::path& folder, char letter = 'A');

// The reader's result when the disk holds only fileName with these bytes.
InstallList ReadInstallListBytes(const std::string& fileName, const std::string& bytes,
                                 char letter = 'A');

// Field texts without the terminator (fields are fixed-size buffers).
std::string FieldText(const char* field, size_t size);
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return FieldText(field, N);
}

}  // namespace ql
