// Small helpers on DOS path texts that the built-in commands share.
#pragma once

#include <string>
#include <string_view>

namespace ql {

bool HasWildcard(std::string_view path);

struct DosPathParts {
  std::string dir;   // everything up to and including the last "\" or ":" ("C:\EMTEX\")
  std::string name;  // the last part ("*.ZIP"), may be empty
};
DosPathParts SplitDosPath(std::string_view path);

// dir joined with name, with a single "\" between them ("C:" + "X" stays "C:X").
std::string JoinDosPath(std::string_view dir, std::string_view name);

// The target name for COPY and REN: each "?" of the mask takes the source's
// character at that place, "*" the rest of that part, other characters stay.
// "*.BAK" on "NOTES.TXT" gives "NOTES.BAK".
std::string ApplyRenameMask(std::string_view sourceName, std::string_view mask);

// DOS device names that the interpreter knows: NUL, and CON for the console.
bool IsNulDevice(std::string_view name);
bool IsConDevice(std::string_view name);

// 12,345,678
std::string GroupThousands(unsigned long long value);

}  // namespace ql

namespace ql {

// A name an unpacked entry may take on the drive: a valid 8.3 name
// (platform/dos_name.h) that is no DOS device (NUL, CON, AUX, PRN, COM1-9,
// LPT1-9).
bool IsStorableDosName(std::string_view name);

}  // namespace ql
