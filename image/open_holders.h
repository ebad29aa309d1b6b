// Other processes that hold a file open, found as fuser finds them: through
// the descriptors in /proc/*/fd. A program that writes an image without a
// lock (an emulator that mounted it) shows up there and nowhere else.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ql {

struct OpenHolder {
  pid_t pid = 0;
  std::string program;   // its command name (/proc/PID/comm)
  bool writing = false;  // one of its descriptors may write the file
};

// Every other process (not this one) with a descriptor on the file whose
// device and inode these are; processes whose descriptors cannot be read
// (another user's, when not root) are not seen.
std::vector<OpenHolder> OtherHolders(dev_t device, ino_t inode);

}  // namespace ql
