// The DOS session that qlcmd and qlsetup both open: the DOS machine from the
// host environment, COMSPEC naming this interpreter (so that the installer's
// "dir" and "type descript.ion" run through it), and the table of programs.
#pragma once

#include <memory>
#include <string>

#include "dos/dos_machine.h"
#include "shell/interpreter.h"

namespace ql {

struct Session {
  std::unique_ptr<DosMachine> dos;
  std::unique_ptr<Interpreter> shell;
  std::string binDir;  // where qlcmd, qlsetup and ql____p live
};

// nullptr session and a message when the drive map is unusable. Warnings
// (a malformed QLSETUP_PROGRAMS entry) are printed by the caller.
// writableImages: see DosMachine::FromEnvironment.
bool OpenSession(char** envp, Session& session, std::string& error, std::string& warning,
                 unsigned writableImages = 0);

// Hands the DOS state back to a parent that asked for it (QLSETUP_STATE_FILE).
void SaveStateForParent(const Session& session);

}  // namespace ql
