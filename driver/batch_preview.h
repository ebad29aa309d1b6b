// The install batch that one key in the menu of a disk writes, made by the
// installer's own OpenInstallBatch, RunMenu and FinishInstallBatch, so its
// bytes are the installer's. Given a DOS whose destination drive is a
// scratch one (\EMTEX\BIN, nothing else), as a first disk prepares it.
#pragma once

#include <string>

#include "dos/dos.h"

namespace ql {

// Writes dest:\EMTEX\BIN\QLSETUP.BAT as pressing key writes it; "" when it
// was written, else why not (the installer's failure message, or a key
// that ends no menu).
std::string WriteInstallBatchForKey(Dos& dos, char key, char source, char dest);

}  // namespace ql
