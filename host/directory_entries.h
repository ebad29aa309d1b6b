// The names in an open directory, read from the kernel in large batches on
// the descriptor itself: no second descriptor and no DIR stream, which cost
// six calls more a directory than the reading (a few thousand calls in an
// archive of a hundred folders).
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace ql {

// Calls each(name, type, inode) for every entry but "." and "..", from the
// directory's start (the descriptor's offset is set there first). type is
// DT_UNKNOWN where the file system does not tell. each may rename or remove
// the entry, as with readdir: an entry renamed within the directory may be
// met again under its new name. False when the directory could not be read
// to its end.
template <typename F>
bool ForEachDirectoryEntry(int dirFd, F&& each) {
  if (lseek(dirFd, 0, SEEK_SET) != 0) return false;
  constexpr std::size_t kBatch = 32768;
  const std::unique_ptr<char[]> buffer(new char[kBatch]);
  for (;;) {
    const ssize_t n = getdents64(dirFd, buffer.get(), kBatch);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t at = 0; at < n;) {
      dirent64 entry;
      // The record's fixed part; the name stays where it is.
      std::memcpy(&entry, buffer.get() + at, offsetof(dirent64, d_name));
      const char* name = buffer.get() + at + offsetof(dirent64, d_name);
      at += entry.d_reclen;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      each(name, entry.d_type, static_cast<ino_t>(entry.d_ino));
    }
  }
}

}  // namespace ql
