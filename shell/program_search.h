// Finding the program a DOS command word names, as the DOS command
// interpreter does: a name with a drive or directory is looked for there
// only; a bare name in the current directory, then in each directory of the
// DOS PATH; in each place as NAME.COM, NAME.EXE, NAME.BAT, or the name as
// given when it carries one of those extensions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dos/dos_machine.h"

namespace ql {

struct FoundProgram {
  std::string dosPath;  // "C:\EMTEX\BIN\QLSETUP.BAT"
  std::string hostPath;
  std::string extension;  // "COM", "EXE" or "BAT"
};

std::optional<FoundProgram> FindDosProgram(const DosMachine& dos, std::string_view word);

// The word without directory and extension, upper case: "A:\UNZIP.EXE" gives "UNZIP".
std::string ProgramBaseName(std::string_view word);

// Whether the word's last part could name a program file: no extension, or
// .COM or .EXE ("XCOPY", "xcopy.exe"; not "XCOPY.BAT").
bool IsProgramName(std::string_view word);

}  // namespace ql
