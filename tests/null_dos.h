// A DOS with nothing in it: every service fails or does nothing. Test
// doubles derive from it and give the one service they care about.
#pragma once

#include "dos/dos.h"

namespace ql::test {

class NullDos : public Dos {
 public:
  void SelectDrive(int) override {}
  int GetDriveDirectory(int, char*) override { return -1; }
  int ChangeDirectory(const char*) override { return -1; }
  int MakeDirectory(const char*) override { return -1; }
  int FindFile(const char*, FindRecord*, int) override { return -1; }
  std::optional<std::string> GetEnvironment(const char*) override { return std::nullopt; }
  bool SearchPath(const char*) override { return false; }
  int RunCommand(const char*, Console&) override { return -1; }
  TextFile* OpenTextFile(const char*, const char*) override { return nullptr; }
  int CloseFile(TextFile*, TextFile::Keeping) override { return -1; }

 protected:
  void CloseAllFiles() override {}
};

}  // namespace ql::test
