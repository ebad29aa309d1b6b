#include "shell/session.h"

#include <unistd.h>

#include <cstdlib>

#include "dos/chain_handoff.h"
#include "shell/host_process.h"

namespace ql {

bool OpenSession(char** envp, Session& session, std::string& error, std::string& warning,
                 unsigned writableImages) {
  session.dos = DosMachine::FromEnvironment(envp, error, writableImages);
  if (!session.dos) return false;
  session.binDir = SelfDirectory();
  session.dos->SetEnv("COMSPEC", session.binDir + "/qlcmd");
  const char* setting = std::getenv(handoff::kPrograms);
  ProgramTable programs =
      ProgramTable::Build(session.binDir + "/ql____p", setting ? setting : "", warning);
  session.shell =
      std::make_unique<Interpreter>(*session.dos, std::move(programs), STDIN_FILENO, STDOUT_FILENO);
  return true;
}

void SaveStateForParent(const Session& session) {
  const char* file = std::getenv(handoff::kStateFile);
  if (file && *file && session.dos) session.dos->SaveState(file);
}

}  // namespace ql
