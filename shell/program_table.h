// Which DOS program names run what on the host. Built in: QL____P, the
// installer beside this executable; ARJ and UNZIP, the host programs of those
// names with their archives unpacked through the drive's own rules; ASK, a
// built-in stand-in. More come from the setting
//   QLSETUP_PROGRAMS="NAME=HOSTPROGRAM;NAME=HOSTPROGRAM"
// where NAME is a DOS program name (an extension is ignored) and HOSTPROGRAM
// a host path or a name found on the host's PATH; an entry overrides a
// built-in one of the same name. A host program named arj or unzip is run
// as those are, confined to the drive; any other is trusted as the host
// user chose it (its DOS path arguments are turned into host paths).
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace ql {

enum class ProgramKind {
  Installer,  // the installer program: plain arguments, DOS state handed back
  Arj,        // archive unpackers, confined to the drive
  Unzip,
  Ask,   // one key as ERRORLEVEL
  Host,  // any other host program: DOS paths in its arguments translated
};

struct ProgramEntry {
  ProgramKind kind = ProgramKind::Host;
  std::string host;           // host path or bare host name; empty for Ask
  bool needsDosFile = false;  // runs only when NAME.COM/.EXE is found on DOS
};

class ProgramTable {
 public:
  // installerPath: the host installer; setting: QLSETUP_PROGRAMS or empty.
  // Malformed entries are named in warning and skipped.
  static ProgramTable Build(const std::string& installerPath, std::string_view setting,
                            std::string& warning);
  // By DOS base name, any case, without extension.
  const ProgramEntry* Find(std::string_view baseName) const;

 private:
  std::map<std::string, ProgramEntry, std::less<>> entries_;
};

}  // namespace ql
