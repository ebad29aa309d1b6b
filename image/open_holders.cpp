#include "image/open_holders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace ql {

namespace {

bool AllDigits(const char* name) {
  if (!*name) return false;
  for (const char* c = name; *c; ++c)
    if (*c < '0' || *c > '9') return false;
  return true;
}

// Whether the descriptor was opened for writing: the "flags:" line of its
// fdinfo, octal.
bool OpenForWriting(const std::string& fdinfo) {
  std::ifstream in(fdinfo);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, 6, "flags:") == 0) {
      const long flags = std::strtol(line.c_str() + 6, nullptr, 8);
      return (flags & O_ACCMODE) != O_RDONLY;
    }
  return false;
}

}  // namespace

std::vector<OpenHolder> OtherHolders(dev_t device, ino_t inode) {
  std::vector<OpenHolder> holders;
  const pid_t self = getpid();
  DIR* proc = opendir("/proc");
  if (!proc) return holders;
  const int procFd = dirfd(proc);
  // Every walk relative to an open directory: a scan costs a few system
  // calls a process, most of them holding no file at all (kernel threads).
  while (const dirent* p = readdir(proc)) {
    if (!AllDigits(p->d_name)) continue;
    const pid_t pid = static_cast<pid_t>(std::strtol(p->d_name, nullptr, 10));
    if (pid == self) continue;
    const std::string fdDir = std::string(p->d_name) + "/fd";
    const int fdsFd = openat(procFd, fdDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdsFd < 0) continue;
    DIR* fds = fdopendir(fdsFd);
    if (!fds) {
      close(fdsFd);
      continue;
    }
    OpenHolder holder;
    bool holds = false;
    while (const dirent* f = readdir(fds)) {
      if (!AllDigits(f->d_name)) continue;
      struct stat st {};
      if (fstatat(fdsFd, f->d_name, &st, 0) != 0 || st.st_dev != device || st.st_ino != inode)
        continue;
      holds = true;
      holder.writing = holder.writing ||
                       OpenForWriting("/proc/" + std::string(p->d_name) + "/fdinfo/" + f->d_name);
    }
    closedir(fds);
    if (!holds) continue;
    holder.pid = pid;
    std::ifstream comm("/proc/" + std::string(p->d_name) + "/comm");
    std::getline(comm, holder.program);
    holders.push_back(std::move(holder));
  }
  closedir(proc);
  return holders;
}

}  // namespace ql
