// A copy of an archive whose entries already carry the names the move-in
// would give them, in upper case, so that the archiver writes DOS's names
// and nothing is renamed after it: renaming an entry costs about half of
// what unpacking it does. The copy differs from the archive only in the
// case of those names (and, in ARJ, the CRCs of their headers); whatever
// the move-in would do otherwise with an entry (skip it, merge two
// spellings, report its stored name) is left to it on the archive's own
// names.
#pragma once

#include <string>

#include "shell/archiver_call.h"
#include "shell/program_table.h"

namespace ql {

// Whether the call takes every entry, with its path, whatever its name's
// case: it names no members and gives no switch that matches, changes,
// drops the paths of or lists names.
bool NameCaseIsFree(ProgramKind kind, const ArchiverCall& call);

// Writes the copy at copyPath (a new file) for entries to be unpacked
// below the DOS directory dosTarget. false, with nothing left at copyPath,
// when no entry needs it, when two entries would come to one DOS name,
// when the archive is not one read whole here (several volumes, sealed,
// damaged), when copying would cost more than the renames it saves, or
// when the copy cannot be written.
bool WriteDosNamedCopy(ProgramKind kind, const std::string& archive, const std::string& copyPath,
                       const std::string& dosTarget);

}  // namespace ql
