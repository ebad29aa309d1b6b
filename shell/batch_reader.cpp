#include "shell/batch_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "host/process.h"

namespace ql {

BatchLine ReadBatchLine(const std::string& hostPath, std::uint64_t offset) {
  BatchLine line;
  const int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    line.status = BatchRead::Missing;
    return line;
  }
  char buffer[512];
  std::uint64_t pos = offset;
  bool any = false;
  for (;;) {
    const ssize_t n =
        RetryOnSignal([&] { return pread(fd, buffer, sizeof buffer, static_cast<off_t>(pos)); });
    if (n <= 0) break;
    bool done = false;
    ssize_t i = 0;
    for (; i < n; ++i) {
      const char c = buffer[i];
      if (c == 26) {  // end of file for DOS
        done = true;
        break;
      }
      any = true;
      if (c == '\n') {
        ++i;
        done = true;
        break;
      }
      if (c == '\r') continue;
      if (line.text.size() < kMaxBatchLine)
        line.text += c;
      else
        line.cut = true;
    }
    pos += static_cast<std::uint64_t>(i);
    if (done) break;
  }
  close(fd);
  line.status = any ? BatchRead::Line : BatchRead::End;
  line.next = pos;
  return line;
}

}  // namespace ql
