// The DOS services the installer uses. Results are 0 for success and -1 for
// failure unless said otherwise; nothing here prints or ends the process.
#pragma once

#include <optional>
#include <string>

#include "dos/text_file.h"

namespace ql {

class Console;

// Attribute masks of FindFile.
constexpr int kNormalFiles = 0;
constexpr int kDirectories = 0x10;

struct FindRecord {
  char name[13] = {};  // NAME.EXT, upper case, no directory
};

// Thrown by ExitProgram and caught once, in main, which ends the process.
struct ProgramExit {
  int code;
};

class Dos {
 public:
  virtual ~Dos() = default;

  virtual void SelectDrive(int drive) = 0;  // 0 = A
  // drive 1 = A, 0 = current; buffer holds at least 64 characters. The
  // directory comes without drive and leading backslash, empty at the root.
  // On failure the buffer is left as it was.
  virtual int GetDriveDirectory(int drive, char* buffer) = 0;
  virtual int ChangeDirectory(const char* path) = 0;
  virtual int MakeDirectory(const char* path) = 0;
  // Why the last MakeDirectory failed, as the host says it ("Read-only file
  // system"); empty when unknown.
  virtual std::string MakeDirectoryFailure() const { return {}; }
  virtual int FindFile(const char* pattern, FindRecord* record, int attributeMask) = 0;
  virtual std::optional<std::string> GetEnvironment(const char* name) = 0;
  virtual bool SearchPath(const char* fileName) = 0;
  // Runs COMSPEC /c command; what it prints goes to the console. Its exit
  // code, or -1 when nothing ran (no COMSPEC, not startable).
  virtual int RunCommand(const char* command, Console& console) = 0;

  // mode "r" or "w". The file stays owned by this object until CloseFile or
  // ExitProgram; nullptr on failure.
  virtual TextFile* OpenTextFile(const char* path, const char* mode) = 0;
  // keeping: see TextFile::Close.
  virtual int CloseFile(TextFile* file, TextFile::Keeping keeping) = 0;
  int CloseFile(TextFile* file) { return CloseFile(file, TextFile::Keeping::Synced); }
  // Closes every open file and throws ProgramExit.
  [[noreturn]] void ExitProgram(int code) {
    CloseAllFiles();
    throw ProgramExit{code};
  }

 protected:
  virtual void CloseAllFiles() = 0;
};

}  // namespace ql
