#include "platform/terminal_display.h"

namespace ql {

std::unique_ptr<Display> OpenTerminalDisplay(std::string& error) {
  error = "the terminal presenter is not built yet";
  return nullptr;
}

}  // namespace ql
