// ARJ and UNZIP on the host, with the drive kept a DOS drive. Each archive
// is unpacked by the host program into a private temporary directory first;
// then every entry is checked and moved onto the drive through DOS name
// resolution: into the existing directory whatever the case of its name,
// new names in upper case, never a second host entry for one DOS name,
// nothing outside the drive's root. Links, special files, names DOS cannot
// hold and entries that clash with what is on the drive are skipped and
// reported. An archive whose unpacking failed installs nothing.
#pragma once

#include <string>
#include <string_view>

#include "shell/archive_result.h"
#include "shell/interpreter.h"
#include "shell/program_table.h"

namespace ql {

// ERRORLEVEL of the worst archive: the host program's exit code, at least 1
// when an entry was skipped; 9 (unzip) or 2 (arj) when no archive matches.
// rest is the DOS command tail: unzip [options] ARCHIVE [members] [-d DIR],
// arj COMMAND [options] ARCHIVE [DIR\] [members]. A wildcard archive name
// unpacks every matching archive, in name order.
int RunArchiver(CommandContext& ctx, ProgramKind kind, const std::string& hostProgram,
                std::string_view rest);

struct InstallReport {
  int installed = 0;
  std::vector<SkippedEntry> skipped;
};

// Moves what a host program unpacked into tempRoot onto the drive below the
// DOS directory target (which exists); each skipped entry gets a line on out.
InstallReport InstallUnpacked(DosMachine& dos, const std::string& tempRoot,
                              const std::string& target, Output& out);

}  // namespace ql
