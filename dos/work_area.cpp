#include "dos/work_area.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace ql {

namespace {

namespace fs = std::filesystem;

int OpenDirectory(const std::string& path) {
  return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool Alive(pid_t pid) {
  return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

// Removes what dead processes left in the area: private folders whose lock
// is free ("p..."), and half-made ones ("n...", made and not yet locked)
// whose maker is gone.
void Sweep(const std::string& area) {
  std::vector<std::string> dead;
  if (DIR* dir = opendir(area.c_str())) {
    while (const dirent* d = readdir(dir)) {
      const std::string name = d->d_name;
      if (name.size() < 2 || (name[0] != 'p' && name[0] != 'n')) continue;
      const std::string path = area + "/" + name;
      const int fd = OpenDirectory(path);
      if (fd < 0) continue;
      const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
      close(fd);
      if (free && (name[0] == 'p' || !Alive(static_cast<pid_t>(std::atol(name.c_str() + 1)))))
        dead.push_back(path);
    }
    closedir(dir);
  }
  std::error_code ec;
  for (const std::string& path : dead) fs::remove_all(path, ec);
}

}  // namespace

std::unique_ptr<WorkArea> WorkArea::Open(const std::string& root, std::string& error) {
  std::unique_ptr<WorkArea> area(new WorkArea);
  area->area_ = (root == "/" ? "" : root) + "/" + kWorkAreaName;
  // Another process may remove an empty area between our steps: try again.
  for (int attempt = 0; attempt < 5 && area->folderFd_ < 0; ++attempt) {
    if (mkdir(area->area_.c_str(), 0700) != 0 && errno != EEXIST) {
      error = std::strerror(errno);
      return nullptr;
    }
    struct stat st {};
    if (lstat(area->area_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      error = std::string(kWorkAreaName) + " at the root is not a folder";
      return nullptr;
    }
    Sweep(area->area_);
    std::string made = area->area_ + "/n" + std::to_string(getpid()) + ".XXXXXX";
    if (!mkdtemp(made.data())) {
      if (errno == ENOENT) continue;
      error = std::strerror(errno);
      return nullptr;
    }
    const int fd = OpenDirectory(made);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) {
      error = std::strerror(errno);
      if (fd >= 0) close(fd);
      rmdir(made.c_str());
      return nullptr;
    }
    std::string folder = made;
    folder[area->area_.size() + 1] = 'p';
    if (rename(made.c_str(), folder.c_str()) != 0) {
      error = std::strerror(errno);
      close(fd);
      rmdir(made.c_str());
      return nullptr;
    }
    area->folder_ = std::move(folder);
    area->folderFd_ = fd;
  }
  if (area->folderFd_ < 0) {
    error = "the folder keeps going away";
    return nullptr;
  }
  return area;
}

WorkArea::~WorkArea() {
  std::error_code ec;
  if (!folder_.empty()) fs::remove_all(folder_, ec);
  if (folderFd_ >= 0) close(folderFd_);
  rmdir(area_.c_str());  // fails while another process keeps a folder in it
  if (sessionFd_ >= 0) close(sessionFd_);
}

std::string WorkArea::NewFolder(std::string& error) {
  std::string path = folder_ + "/j" + std::to_string(++jobs_) + ".XXXXXX";
  if (!mkdtemp(path.data())) {
    error = std::strerror(errno);
    return {};
  }
  return path;
}

WorkFolder::~WorkFolder() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

bool WorkArea::LockSession() {
  if (sessionFd_ >= 0) return true;
  // Our own folder is in it, so this is the area and it stays.
  const int fd = OpenDirectory(area_);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  sessionFd_ = fd;
  return true;
}

}  // namespace ql
