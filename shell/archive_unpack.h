// ARJ and UNZIP on the host, with the drive kept a DOS drive. Each archive
// is unpacked by the host program into a private temporary directory first;
// then the move-in (shell/archive_move_in.h) decides entry by entry what
// goes onto the drive. An archive whose unpacking failed installs nothing.
#pragma once

#include <string>
#include <string_view>

#include "shell/archive_result.h"
#include "shell/archiver_call.h"
#include "shell/interpreter.h"
#include "shell/output.h"
#include "shell/program_table.h"

namespace ql {

// One archive, unpacked by the host program into a private folder on the
// target's drive and moved in from there (shell/archive_move_in.h).
struct ArchiveRun {
  ProgramKind kind = ProgramKind::Unzip;
  std::string hostProgram;
  ArchiverCall call;        // the switches and members handed on
  std::string archiveHost;  // the archive's host path
  std::string archive;      // its DOS name, as the lines about it show it
  std::string target;       // the DOS directory the entries go into
  std::vector<std::string> env;
  int in = 0;            // what the tool reads its answers from
  bool keyless = false;  // nothing there answers a question
};

struct ArchiveOutcome {
  ArchiveResult result;
  bool started = true;   // false when nothing was unpacked (result.failure says why)
  bool runnable = true;  // false when the program itself could not be started
  bool interrupted = false;
};

// The lines of the tool and of the move-in go to out.
ArchiveOutcome UnpackArchive(DosMachine& dos, Output& out, const ArchiveRun& run);

// ERRORLEVEL of the worst archive: the host program's exit code, at least 1
// when an entry was skipped; 9 (unzip) or 2 (arj) when no archive matches.
// rest is the DOS command tail: unzip [options] ARCHIVE [members] [-d DIR],
// arj COMMAND [options] ARCHIVE [DIR\] [members]. A wildcard archive name
// unpacks every matching archive, in name order.
int RunArchiveCommand(CommandContext& ctx, ProgramKind kind, const std::string& hostProgram,
                      std::string_view rest);

}  // namespace ql
