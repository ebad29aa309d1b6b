// The front end's part of the chain (see qlsetup_main.cpp): entering it the
// first time, and offering set_tex before a later disk.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/session.h"

namespace ql {

// Runs the chain for "qlsetup ARGS"; returns the last ERRORLEVEL. `warn`
// gets what the user must be told beside the session's own output (a
// damaged install batch, set aside).
int RunInstallChain(Session& session, const std::vector<std::string>& args,
                    const std::function<void(const std::string&)>& warn);

// What keeps "qlsetup SOURCE DESTINATION" from starting: one line for each
// of the two drives that is not mapped (a host path in place of a drive
// is refused before, see front_end.h). Empty when both drives are there,
// or when there are not two arguments (the installer itself refuses those)
// and some drive is mapped.
std::vector<std::string> UnmappedDrives(const DosMachine& dos,
                                        const std::vector<std::string>& args);

// Adds "D:\EMTEX\BIN" to the DOS PATH unless an entry names it already.
void AddInstallBatchDirectory(DosMachine& dos, char destination);

}  // namespace ql
