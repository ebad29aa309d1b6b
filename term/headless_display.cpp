#include "term/headless_display.h"

#include <unistd.h>

#include <cerrno>

#include "host/process.h"

namespace ql {

std::optional<int> HeadlessDisplay::ReadKey() {
  while (!ended_) {
    unsigned char byte;
    if (ReadRetrying(fd_, &byte, 1) == 1) return byte;
    ended_ = true;
  }
  return std::nullopt;
}

}  // namespace ql
