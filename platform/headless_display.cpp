#include "platform/headless_display.h"

#include <unistd.h>

#include <cerrno>

namespace ql {

std::optional<int> HeadlessDisplay::ReadKey() {
  while (!ended_) {
    unsigned char byte;
    const ssize_t n = ::read(fd_, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    ended_ = true;
  }
  return std::nullopt;
}

}  // namespace ql
