#include "dos/dos_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "dos/dos_path.h"
#include "host/process.h"

namespace ql {
namespace {

bool IsRegularFile(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool DosWritable(const ResolvedPath& target) {
  const std::string parent = std::filesystem::path(target.hostPath).parent_path().string();
  if (!IsHostDirectoryWritable(parent)) return false;  // a write-protected disk
  if (!target.exists) return true;
  if (target.attributes & (kAttrDirectory | kAttrReadOnly)) return false;
  const int fd = OpenRetrying(target.hostPath.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool ok = IsRegularFile(fd);
  close(fd);
  return ok;
}

int OpenForDosWrite(const ResolvedPath& target, bool append) {
  if (!DosWritable(target)) return -1;
  int flags = O_WRONLY | O_NOFOLLOW;
  // A new name must stay new: whatever DOS could not see there is kept.
  flags |= target.exists ? (append ? O_APPEND : O_TRUNC) | O_NONBLOCK : O_CREAT | O_EXCL;
  const int fd = OpenRetrying(target.hostPath.c_str(), flags, 0644);
  if (fd < 0) return -1;
  if (!IsRegularFile(fd)) {
    close(fd);
    return -1;
  }
  // Back to blocking writes once it is known to be a plain file.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace ql
