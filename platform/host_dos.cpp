#include "platform/host_dos.h"

namespace ql {
namespace {

// Placeholder until the host layer lands: a machine with no drives.
class EmptyDos : public Dos {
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
  int CloseFile(TextFile*) override { return -1; }
  void CloseAllFiles() override {}
};

}  // namespace

std::unique_ptr<Dos> CreateHostDos(char**, std::string&) {
  return std::make_unique<EmptyDos>();
}

}  // namespace ql
