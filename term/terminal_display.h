// The console shown in a real terminal through ncursesw.
#pragma once

#include <memory>
#include <string>

#include "term/console.h"

namespace ql {

// Takes over the terminal on standard input and output. The terminal is
// restored when the display is destroyed and on every fatal signal.
// nullptr with a message in error when the terminal cannot be used.
std::unique_ptr<Display> OpenTerminalDisplay(std::string& error);

}  // namespace ql
