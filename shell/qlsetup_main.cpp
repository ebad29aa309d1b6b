// qlsetup: what typing "qlsetup <source> <destination>" at the DOS prompt
// does, on the host. A DOS session (drive map, DOS PATH with the
// destination's \EMTEX\BIN, COMSPEC naming qlcmd) that
//   - first calls the destination's \EMTEX\SET_TEX.BAT when it exists and
//     EMTEXDIR is not set, as a DOS user would have done before a later disk;
//   - then runs the destination's \EMTEX\BIN\QLSETUP.BAT with the two
//     arguments when it exists, or else enters the chain the first time:
//     starts the installer with them and reads on in the install batch it
//     wrote from byte 116, as if the installer had been started from its
//     fifth line.
// Exits with the last ERRORLEVEL: 4 after Quit, 2 after a failure.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "platform/fat_image.h"
#include "shell/command_line.h"
#include "shell/host_process.h"
#include "shell/install_chain.h"
#include "shell/session.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  ql::Session session;
  std::string error, warning;
  if (!ql::OpenSession(environ, session, error, warning, ql::DestinationDrives(args))) {
    std::fprintf(stderr, "qlsetup: %s\n", error.c_str());
    return 2;
  }
  if (!warning.empty()) std::fprintf(stderr, "qlsetup: %s\n", warning.c_str());
  try {
    const int code = ql::RunInstallChain(session, args);
    // A destination image gets the session's changes unless it failed.
    if (code != 2 && !session.dos->CommitImages(error)) {
      std::fprintf(stderr, "qlsetup: %s\n", error.c_str());
      return 2;
    }
    ql::SaveStateForParent(session);
    return code;
  } catch (const ql::SessionSignalled& ended) {
    return ql::EndBySignal(ended.signal);
  }
}
