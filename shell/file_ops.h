// What the file commands (COPY, XCOPY, MOVE, DELTREE, ATTRIB) share: their
// words split into names and switches, and copying file bytes on the drive.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_machine.h"

namespace ql {

struct CommandWords {
  std::vector<std::string> names;
  std::vector<std::string> switches;  // "/Y", "/-Y", upper case
  bool Has(std::string_view sw) const;
};

// Arguments split at DOS delimiters; "a.txt/v" is a name and a switch.
CommandWords SplitCommandWords(std::string_view args);

// Whether a DOS path names an existing directory.
bool IsDosDirectory(const DosMachine& dos, const std::string& path);

// Bytes from one descriptor to another; a text copy stops at the first
// byte 26, which ends DOS text.
bool Pump(int in, int out, bool text);
bool PumpFile(const std::string& hostPath, int out, bool text);

// A whole file onto a DOS target by the drive's write rules; append keeps
// what is there. The copy keeps the source's modification time, as DOS does.
bool CopyBytes(const std::string& from, const ResolvedPath& to, bool append);

}  // namespace ql
