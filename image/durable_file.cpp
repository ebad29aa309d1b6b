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

std::string Parent(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Failed(const char* call, int error) {
  return std::string(call) + ": " + std::strerror(error);
}

bool InMyGroups(gid_t gid) {
  if (gid == getegid()) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  const int n = getgroups(count, groups.data());
  for (int i = 0; i < n; ++i)
    if (groups[static_cast<size_t>(i)] == gid) return true;
  return false;
}

std::string Bytes(unsigned long long n) {
  return std::to_string(n) + " bytes";
}

}  // namespace

std::optional<std::string> ReplacementBlocked(const std::string& path, int fd,
                                              unsigned long long roomNeeded) {
  const std::string folder = Parent(path);
  struct stat file {
  }, dir{};
  if (fstat(fd, &file) != 0) return Failed("fstat", errno);
  if (stat(folder.c_str(), &dir) != 0) return Failed("stat", errno);
  const uid_t me = geteuid();
  if (me != 0) {
    if ((dir.st_mode & S_ISVTX) && dir.st_uid != me && file.st_uid != me)
      return "its folder " + folder +
             " is sticky and not yours, so the image (not yours either) cannot be replaced there";
    if (file.st_uid != me)
      return "it belongs to user " + std::to_string(file.st_uid) +
             ", and its new version would be yours; run as that user (or as root)";
    if (!InMyGroups(file.st_gid))
      return "its group " + std::to_string(file.st_gid) +
             " is not one of yours, so its new version could not keep it";
  }
  struct statvfs room {};
  if (statvfs(folder.c_str(), &room) == 0) {
    const unsigned long long free = static_cast<unsigned long long>(room.f_bavail) *
                                    static_cast<unsigned long long>(room.f_frsize);
    if (free < roomNeeded)
      return "its folder " + folder + " has " + Bytes(free) + " free, and writing it back needs " +
             Bytes(roomNeeded) + " there (a new version beside it)";
  }
  return std::nullopt;
}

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

std::optional<std::string> SyncFile(const std::string& path) {
  const int fd = OpenRetrying(path.c_str(), O_RDONLY);
  if (fd < 0) return Failed("open", errno);
  const int synced = RetryOnSignal([fd] { return fsync(fd); });
  const int error = errno;
  close(fd);
  if (synced != 0) return Failed("fsync", error);
  return std::nullopt;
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
