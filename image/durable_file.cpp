#include "image/durable_file.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "host/process.h"

namespace ql {

namespace {

std::string Failed(const char* call, int error) {
  return std::string(call) + ": " + std::strerror(error);
}

}  // namespace

std::optional<std::string> KeepOwnership(int from, const std::string& to) {
  struct stat was {};
  if (fstat(from, &was) != 0) return Failed("fstat", errno);
  const int fd = OpenRetrying(to.c_str(), O_RDWR);
  if (fd < 0) return Failed("open", errno);
  std::optional<std::string> why;
  struct stat is {};
  if (fstat(fd, &is) == 0 && (is.st_uid != was.st_uid || is.st_gid != was.st_gid) &&
      fchown(fd, was.st_uid, was.st_gid) != 0)
    why = Failed("chown", errno);
  // After the owner: a change of owner drops set-id bits.
  if (!why && fchmod(fd, was.st_mode & 07777) != 0) why = Failed("chmod", errno);
  // Every attribute the old one has and the new one can hold; the user's
  // own (user.*) must come along.
  std::vector<char> names(65536);
  const ssize_t listed = why ? 0 : flistxattr(from, names.data(), names.size());
  for (ssize_t at = 0; !why && listed > 0 && at < listed;) {
    const std::string name(names.data() + at);
    at += static_cast<ssize_t>(name.size()) + 1;
    std::vector<char> value(65536);
    const ssize_t size = fgetxattr(from, name.c_str(), value.data(), value.size());
    const bool mine = name.compare(0, 5, "user.") == 0;
    if (size < 0) {
      if (mine) why = Failed(("getxattr " + name).c_str(), errno);
      continue;
    }
    if (fsetxattr(fd, name.c_str(), value.data(), static_cast<size_t>(size), 0) != 0 && mine)
      why = Failed(("setxattr " + name).c_str(), errno);
  }
  if (listed < 0 && errno != ENOTSUP) why = Failed("listxattr", errno);
  close(fd);
  return why;
}

std::optional<std::string> SyncFolder(const std::string& folder) {
  const int fd = OpenRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return Failed("open", errno);
  int synced = RetryOnSignal([fd] { return fsync(fd); });
  // A file system that cannot sync one folder syncs all of itself.
  if (synced != 0 && (errno == EINVAL || errno == ENOTSUP)) synced = syncfs(fd);
  const int error = errno;
  close(fd);
  if (synced != 0) return Failed("fsync", error);
  return std::nullopt;
}

}  // namespace ql
