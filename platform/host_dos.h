// DOS on a Linux host: drives are host directories, mapped like an
// emulator's drive mounts.
#pragma once

#include <memory>
#include <string>

#include "platform/dos.h"

namespace ql {

// Builds the DOS machine from an environment (a null-terminated array of
// NAME=VALUE): QLSETUP_DRIVE_A..Z, QLSETUP_CWD_A..Z, the host working
// directory, QLSETUP_PATH as the DOS PATH, COMSPEC. nullptr and a message
// when the mapping is unusable.
std::unique_ptr<Dos> CreateHostDos(char** envp, std::string& error);

}  // namespace ql
