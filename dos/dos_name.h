// DOS 8.3 names: which names are valid, their upper-case form, device names,
// the DOS wildcard match, done the way FindFirst does it on the 11-character
// FCB form, and the rename mask of COPY and REN.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ql {

// ASCII upper case only; other bytes are left alone.
std::string DosUpper(std::string_view text);
char DosUpper(char c);

// A name a DOS directory entry can carry: 1 to 8 characters, optionally a dot
// and 1 to 3 more, drawn from letters (either case), digits and
// ! # $ % & ' ( ) - @ ^ _ ` { } ~, and no device name (below). Bytes outside
// printable ASCII are refused, since their case folding would depend on a
// code page.
bool IsValidDosName(std::string_view name);

// A name typed by a user: as IsValidDosName, but a trailing dot with nothing
// after it is allowed, as on DOS ("README." is README). Gives the name
// in stored form, upper case; nullopt when invalid.
std::optional<std::string> NormalizeDosName(std::string_view name);

// The 11-character FCB form: name padded with blanks to 8, extension to 3.
// With wildcards allowed, "*" fills the rest of its part with "?" and
// anything after it in that part is ignored; a pattern without a dot has an
// empty extension. nullopt when a part is too long or has a bad character.
std::optional<std::string> ToFcbName(std::string_view name, bool allowWildcards);

// Whether an entry name matches a DOS pattern: name and extension matched
// apart, "?" matching any one character or the blank padding, so
// QUILET??.INS matches QUILET.INS, and "*" alone only names without
// extension. Case does not matter. "." and ".." never match.
bool MatchesDosPattern(std::string_view pattern, std::string_view name);
// The same with the pattern already in FCB form (ToFcbName with wildcards).
bool MatchesFcbPattern(std::string_view fcbPattern, std::string_view name);

bool HasDosWildcard(std::string_view text);

// The target name for COPY and REN: each "?" of the mask takes the source's
// character at that place, "*" the rest of that part, other characters stay.
// "*.BAK" on "NOTES.TXT" gives "NOTES.BAK".
std::string ApplyRenameMask(std::string_view sourceName, std::string_view mask);

// The character devices of DOS 5/6. They exist in every directory and with
// any extension ("nul", "NUL.XYZ", "SRC\NUL" are all the NUL device), so no
// directory entry can carry their names.
enum class DosDevice { None, Nul, Con, Prn, Aux, Com, Lpt, Clock };

// The device that the last part of a DOS path names (anything up to the last
// "\", "/" or ":" is ignored), in any case and with any extension.
DosDevice DosDeviceOf(std::string_view path);
// The device's own name for messages: "NUL", "COM2", "LPT1"; empty for None.
std::string DosDeviceName(std::string_view path);
// Whether a name (its last part) is a device name: a name DOS cannot hold.
inline bool IsDosDeviceName(std::string_view path) {
  return DosDeviceOf(path) != DosDevice::None;
}

// Whether the last part of a path names the device, extension or not
// ("C:\EMTEX\NUL.TXT" is NUL).
bool IsNulDevice(std::string_view path);
bool IsConDevice(std::string_view path);

}  // namespace ql
