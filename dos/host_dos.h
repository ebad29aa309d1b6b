// DOS on a Linux host: drives are host directories, mapped like an
// emulator's drive mounts (see dos_machine.h for the machine itself).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/dos_machine.h"

namespace ql {

class HostDos : public Dos {
 public:
  // stateFile: where CloseAllFiles leaves the DOS state for a parent
  // program; empty for none.
  HostDos(std::unique_ptr<DosMachine> machine, std::string stateFile);
  ~HostDos() override;

  void SelectDrive(int drive) override;
  int GetDriveDirectory(int drive, char* buffer) override;
  int ChangeDirectory(const char* path) override;
  int MakeDirectory(const char* path) override;
  std::string MakeDirectoryFailure() const override { return makeDirectoryFailure_; }
  int FindFile(const char* pattern, FindRecord* record, int attributeMask) override;
  std::optional<std::string> GetEnvironment(const char* name) override;
  bool SearchPath(const char* fileName) override;
  // COMSPEC is a host program, run with {COMSPEC, "/c", command}, never
  // through a host shell, with the DOS state handed over (environment and
  // working directory), standard input from /dev/null and its output and
  // errors shown on the console as they come. Its exit code, or -1 when it
  // could not run or died of a signal.
  int RunCommand(const char* command, Console& console) override;
  // "r" reads an existing regular file. "w" creates the file (upper-case
  // name) or replaces an existing one whole at CloseFile (see
  // TextFile::Open); it fails, leaving everything as it was, for a
  // read-only file, a directory, or a write-protected host directory (no
  // owner write permission).
  TextFile* OpenTextFile(const char* path, const char* mode) override;
  // -1 when anything written was lost, with errno saying why.
  int CloseFile(TextFile* file, TextFile::Keeping keeping) override;
  using Dos::CloseFile;

  DosMachine& machine() { return *machine_; }

 protected:
  // Also writes the DOS state to the state file, when there is one.
  void CloseAllFiles() override;

 private:
  std::string makeDirectoryFailure_;
  std::unique_ptr<DosMachine> machine_;
  std::string stateFile_;
  std::vector<std::unique_ptr<TextFile>> files_;
  std::map<const TextFile*, ResolvedPath> writeTargets_;  // files open for writing
};

// Builds the DOS machine from an environment (a null-terminated array of
// NAME=VALUE): QLSETUP_DRIVE_A..Z, QLSETUP_CWD_A..Z, the host working
// directory, QLSETUP_PATH as the DOS PATH, COMSPEC; QLSETUP_STATE_FILE names
// the state file. nullptr and a message when the mapping is unusable.
// writableImages: see DosMachine::FromEnvironment.
std::unique_ptr<HostDos> CreateHostDos(char** envp, std::string& error,
                                       unsigned writableImages = 0);

}  // namespace ql
