#include "shell/dos_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace ql {

bool DosWritable(const ResolvedPath& target) {
  struct stat dir {};
  const std::string parent = std::filesystem::path(target.hostPath).parent_path().string();
  if (stat(parent.c_str(), &dir) != 0 || (dir.st_mode & S_IWUSR) == 0) return false;
  if (!target.exists) return true;
  if (target.attributes & (kAttrDirectory | kAttrReadOnly)) return false;
  struct stat st {};
  return lstat(target.hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int OpenForDosWrite(const ResolvedPath& target, bool append) {
  if (!DosWritable(target)) return -1;
  int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW;
  // A new name must stay new: whatever DOS could not see there is kept.
  flags |= target.exists ? (append ? O_APPEND : O_TRUNC) | O_NONBLOCK : O_CREAT | O_EXCL;
  int fd;
  do fd = open(target.hostPath.c_str(), flags, 0644);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  // Back to blocking writes once it is known to be a plain file.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace ql
