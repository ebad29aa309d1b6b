// The console shown in a real terminal through ncursesw.
#pragma once

#include <memory>
#include <string>

#include "term/console.h"

namespace ql {

// Takes over the terminal on standard input and output. The terminal is
// restored when the display is destroyed and on every fatal signal.
// nullptr with a message in error when the terminal cannot be used;
// cannotAddress, when given, tells whether that is because its type
// cannot move the cursor (TERM unset, unknown, or without addressing).
std::unique_ptr<Display> OpenTerminalDisplay(std::string& error, bool* cannotAddress = nullptr);

// Whether the terminal type (TERM) can move the cursor on the terminal fd.
bool TerminalCanAddress(int fd);

}  // namespace ql
