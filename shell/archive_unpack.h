// ARJ and UNZIP on the host, with the drive kept a DOS drive. Each archive
// is unpacked by the host program into a private temporary directory first;
// then the move-in (shell/archive_move_in.h) decides entry by entry what
// goes onto the drive. An archive whose unpacking failed installs nothing.
#pragma once

#include <string>
#include <string_view>

#include "shell/interpreter.h"
#include "shell/program_table.h"

namespace ql {

// ERRORLEVEL of the worst archive: the host program's exit code, at least 1
// when an entry was skipped; 9 (unzip) or 2 (arj) when no archive matches.
// rest is the DOS command tail: unzip [options] ARCHIVE [members] [-d DIR],
// arj COMMAND [options] ARCHIVE [DIR\] [members]. A wildcard archive name
// unpacks every matching archive, in name order.
int RunArchiveCommand(CommandContext& ctx, ProgramKind kind, const std::string& hostProgram,
                      std::string_view rest);

}  // namespace ql
