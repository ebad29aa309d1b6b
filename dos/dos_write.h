// Writing a file on a DOS drive (the installer's batch, redirection, COPY,
// unpacked archive entries) by the drive's rules, which hold for root too:
// nothing is written on a write-protected disk (a host directory without
// owner write permission), over a read-only file or a directory, through a
// link, or over a host entry DOS cannot see.
#pragma once

#include "dos/dos_machine.h"

namespace ql {

// Whether target may be created or replaced. An existing entry is opened
// (not followed if a link, without blocking, so whatever replaced it cannot
// hang us) and must be a regular file.
bool DosWritable(const ResolvedPath& target);

// An open descriptor (close-on-exec) for writing target, emptied unless
// append; -1 when DosWritable says no or the host refuses.
int OpenForDosWrite(const ResolvedPath& target, bool append);

}  // namespace ql
