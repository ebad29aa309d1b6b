#include "image/rollback_journal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "host/process.h"
#include "host/real_path.h"
#include "image/durable_file.h"
#include "image/fat_room.h"

namespace ql {
namespace {

constexpr char kMagic[] = "QLSETUP-JOURNAL 1\n";
constexpr size_t kMagicBytes = sizeof kMagic - 1;
constexpr unsigned long long kUnit = 512;          // hashed apart
constexpr unsigned long long kChunk = 1ULL << 20;  // read and written at a time

std::string Failed(const std::string& call, int error) {
  return call + ": " + std::strerror(error);
}

// Not for protection against anyone: for telling contents apart. FNV-1a
// taken eight bytes at a time (a megabyte in well under a millisecond),
// each step folded so that every byte reaches every bit.
class Hash {
 public:
  void Add(const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
      unsigned long long word;
      std::memcpy(&word, p + i, 8);
      Step(word);
    }
    for (; i < size; ++i) Step(p[i]);
  }
  unsigned long long Value() const { return h_; }

 private:
  void Step(unsigned long long word) {
    h_ = (h_ ^ word) * 1099511628211ULL;
    h_ ^= h_ >> 29;
  }
  unsigned long long h_ = 14695981039346656037ULL;
};

unsigned long long UnitHash(const char* data, size_t size) {
  Hash h;
  h.Add(data, size);
  return h.Value();
}

void PutNumber(std::string& out, unsigned long long n) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
}

// The whole range, or false (errno set; EIO when the file ends first).
bool ReadAll(int fd, char* into, size_t bytes, unsigned long long offset) {
  const ssize_t n = ReadAllAt(fd, into, bytes, offset);
  if (n >= 0 && static_cast<size_t>(n) < bytes) errno = EIO;
  return n >= 0 && static_cast<size_t>(n) == bytes;
}

bool LockExclusive(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
}

// The point of the write-back at which the tests' hook
// (QLSETUP_WRITEBACK_KILL: "journal", "write:K", "synced", "removed")
// kills this process, as a power cut or SIGKILL would stop it, or sends it
// the signal QLSETUP_WRITEBACK_SIGNAL names (a number).
void KillPoint(const std::string& step) {
  const char* at = std::getenv("QLSETUP_WRITEBACK_KILL");
  if (!at || step != at) return;
  const char* signal = std::getenv("QLSETUP_WRITEBACK_SIGNAL");
  kill(getpid(), signal && *signal ? std::atoi(signal) : SIGKILL);
}

struct JournalRegion {
  unsigned long long offset = 0;
  std::string old;
  std::vector<unsigned long long> hashes;
};

struct Journal {
  unsigned long long size = 0, device = 0, inode = 0;
  std::vector<JournalRegion> regions;
};

// A whole journal, or nullopt for one that was never finished (the image
// is not touched before it is).
std::optional<Journal> ParseJournal(const std::string& text) {
  if (text.size() < kMagicBytes + 40 || text.compare(0, kMagicBytes, kMagic) != 0)
    return std::nullopt;
  const size_t end = text.size() - 8;  // the checksum of all before it
  size_t at = kMagicBytes;
  const auto numberAt = [&text](size_t where) {
    unsigned long long n = 0;
    for (int i = 0; i < 8; ++i)
      n |= static_cast<unsigned long long>(static_cast<unsigned char>(text[where + i])) << (8 * i);
    return n;
  };
  bool ok = true;
  const auto number = [&]() {
    if (at + 8 > end) return (ok = false), 0ULL;
    at += 8;
    return numberAt(at - 8);
  };
  Hash whole;
  whole.Add(text.data(), end);
  if (numberAt(end) != whole.Value()) return std::nullopt;
  Journal j;
  j.size = number();
  j.device = number();
  j.inode = number();
  const unsigned long long count = number();
  for (unsigned long long r = 0; ok && r < count; ++r) {
    JournalRegion region;
    region.offset = number();
    const unsigned long long length = number();
    if (!ok || length > end - at) return std::nullopt;
    region.old = text.substr(at, static_cast<size_t>(length));
    at += static_cast<size_t>(length);
    for (unsigned long long u = 0; ok && u < CeilDiv(length, kUnit); ++u)
      region.hashes.push_back(number());
    j.regions.push_back(std::move(region));
  }
  if (!ok || at != end) return std::nullopt;
  return j;
}

bool ReadFile(const std::string& path, std::string& text) {
  const int fd = OpenRetrying(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0;
  if (ok) {
    text.resize(static_cast<size_t>(st.st_size));
    ok = ReadAll(fd, text.data(), text.size(), 0);
  }
  const int error = errno;
  close(fd);
  errno = error;
  return ok;
}

std::optional<std::string> RemoveJournal(const std::string& journal) {
  if (unlink(journal.c_str()) != 0 && errno != ENOENT) return Failed("unlink " + journal, errno);
  KillPoint("removed");
  if (auto why = SyncFolder(PathParent(journal))) return *why + " (" + PathParent(journal) + ")";
  return std::nullopt;
}

// Puts the journal's old bytes back into the image (fd) where it holds the
// new ones, syncs it and removes the journal. changed: a unit holding
// neither, which leaves both alone.
std::optional<std::string> RollBack(int fd, const Journal& j, const std::string& journal,
                                    bool& changed) {
  changed = false;
  struct stat st {};
  if (fstat(fd, &st) != 0) return Failed("fstat", errno);
  if (static_cast<unsigned long long>(st.st_size) != j.size) {
    changed = true;
    return "it is " + std::to_string(st.st_size) + " bytes, and was " + std::to_string(j.size) +
           " when the journal was written";
  }
  std::vector<std::pair<unsigned long long, size_t>> restore;  // offset in image, region index
  for (size_t r = 0; r < j.regions.size(); ++r) {
    const JournalRegion& region = j.regions[r];
    std::string now(region.old.size(), '\0');
    if (!ReadAll(fd, now.data(), now.size(), region.offset)) return Failed("read", errno);
    for (size_t u = 0; u < region.hashes.size(); ++u) {
      const size_t at = u * kUnit, size = std::min<size_t>(kUnit, now.size() - at);
      if (now.compare(at, size, region.old, at, size) == 0) continue;
      if (UnitHash(now.data() + at, size) != region.hashes[u]) {
        changed = true;
        return "its bytes at " + std::to_string(region.offset + at) +
               " are neither the old nor the new ones: another program wrote it since";
      }
      restore.emplace_back(region.offset + at, r);
    }
  }
  for (const auto& [offset, r] : restore) {
    const JournalRegion& region = j.regions[r];
    const size_t at = static_cast<size_t>(offset - region.offset);
    if (!WriteAllAt(fd, region.old.data() + at, std::min<size_t>(kUnit, region.old.size() - at),
                    offset))
      return Failed("write", errno);
  }
  if (!restore.empty() && RetryOnSignal([fd] { return fdatasync(fd); }) != 0)
    return Failed("fdatasync", errno);
  return RemoveJournal(journal);
}

std::optional<std::string> RollBackFile(int fd, const std::string& journal) {
  std::string text;
  if (!ReadFile(journal, text)) return Failed("read " + journal, errno);
  const std::optional<Journal> j = ParseJournal(text);
  if (!j) return RemoveJournal(journal);  // never finished: the image was not touched
  bool changed = false;
  return RollBack(fd, *j, journal, changed);
}

}  // namespace

std::string UserCacheFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  return cache && *cache ? std::string(cache) + "/qlsetup"
                         : std::string(home && *home ? home : "/") + "/.cache/qlsetup";
}

std::string PathHash(const std::string& path) {
  unsigned long long hash = 14695981039346656037ULL;  // FNV-1a, as names made before had it
  for (const unsigned char c : path) hash = (hash ^ c) * 1099511628211ULL;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", hash);
  return text;
}

std::vector<std::string> JournalPlaces(const std::string& image) {
  const std::string real = RealPath(image).value_or(image);
  return {PathParent(real) + "/." + PathBaseName(real) + ".qljournal",
          UserCacheFolder() + "/." + PathBaseName(real) + "-" + PathHash(real) + ".qljournal"};
}

std::string JournalPath(const std::string& image) {
  const std::vector<std::string> places = JournalPlaces(image);
  return access(PathParent(places[0]).c_str(), W_OK) == 0 ? places[0] : places[1];
}

unsigned long long JournalBytes(const std::vector<Region>& regions) {
  unsigned long long bytes = kMagicBytes + 4 * 8 + 8;
  for (const Region& r : regions) bytes += 16 + r.length + 8 * CeilDiv(r.length, kUnit);
  return bytes;
}

std::optional<std::string> WriteJournaled(
    int fd, int from, const std::vector<Region>& regions, const std::string& journal,
    const std::function<std::optional<std::string>()>& stopped, bool& unchanged) {
  unchanged = true;
  if (auto why = stopped()) return why;
  struct stat st {};
  if (fstat(fd, &st) != 0) return Failed("fstat", errno);
  // The journal, whole, on the disk before the image is touched.
  mkdir(PathParent(journal).c_str(), 0700);
  const int out =
      open(journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) return Failed("open " + journal, errno);
  std::string buffer = kMagic;
  PutNumber(buffer, static_cast<unsigned long long>(st.st_size));
  PutNumber(buffer, static_cast<unsigned long long>(st.st_dev));
  PutNumber(buffer, static_cast<unsigned long long>(st.st_ino));
  PutNumber(buffer, regions.size());
  Hash whole;
  unsigned long long written = 0;
  std::optional<std::string> why;
  const auto flush = [&](bool always) {
    if (why || (!always && buffer.size() < kChunk)) return;
    whole.Add(buffer.data(), buffer.size());
    if (!WriteAllAt(out, buffer.data(), buffer.size(), written))
      why = Failed("write " + journal, errno);
    written += buffer.size();
    buffer.clear();
  };
  std::string chunk;
  for (const Region& r : regions) {
    PutNumber(buffer, r.offset);
    PutNumber(buffer, r.length);
    std::string hashes;
    for (unsigned long long at = 0; !why && at < r.length; at += kChunk) {
      const size_t size = static_cast<size_t>(std::min(kChunk, r.length - at));
      chunk.resize(size);
      if (!ReadAll(fd, chunk.data(), size, r.offset + at)) {
        why = Failed("read the image", errno);
        break;
      }
      buffer += chunk;
      if (!ReadAll(from, chunk.data(), size, r.offset + at)) {
        why = Failed("read the new content", errno);
        break;
      }
      for (size_t u = 0; u < size; u += kUnit)
        PutNumber(hashes, UnitHash(chunk.data() + u, std::min<size_t>(kUnit, size - u)));
      flush(false);
    }
    buffer += hashes;
    flush(false);
  }
  flush(true);
  if (!why) {
    std::string sum;
    PutNumber(sum, whole.Value());
    if (!WriteAllAt(out, sum.data(), sum.size(), written)) why = Failed("write " + journal, errno);
  }
  if (!why && RetryOnSignal([out] { return fsync(out); }) != 0)
    why = Failed("fsync " + journal, errno);
  close(out);
  if (!why) why = SyncFolder(PathParent(journal));
  if (why) {
    unlink(journal.c_str());
    return why;
  }
  KillPoint("journal");
  // A termination here, or while the regions go in, puts back what went.
  const auto undo = [&](const std::string& reason) -> std::optional<std::string> {
    if (auto failed = RollBackFile(fd, journal)) {
      unchanged = false;
      return reason + "; putting the old content back failed too (" + *failed + "), so the " +
             "journal " + journal + " is left for the next run to do it";
    }
    return reason;
  };
  if (auto stop = stopped()) return undo(*stop);
  // A write into a hole of a sparse image takes room: taken first, so that
  // no write stops half-way for want of it.
  if (static_cast<unsigned long long>(st.st_blocks) * 512 <
      static_cast<unsigned long long>(st.st_size))
    for (const Region& r : regions)
      if (fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(r.offset),
                    static_cast<off_t>(r.length)) != 0 &&
          errno != EOPNOTSUPP)
        return undo(Failed("fallocate", errno));
  size_t done = 0;
  for (const Region& r : regions) {
    for (unsigned long long at = 0; at < r.length; at += kChunk) {
      const size_t size = static_cast<size_t>(std::min(kChunk, r.length - at));
      chunk.resize(size);
      if (!ReadAll(from, chunk.data(), size, r.offset + at))
        return undo(Failed("read the new content", errno));
      if (!WriteAllAt(fd, chunk.data(), size, r.offset + at)) return undo(Failed("write", errno));
    }
    KillPoint("write:" + std::to_string(++done));
    if (auto stop = stopped()) return undo(*stop);
  }
  if (RetryOnSignal([fd] { return fdatasync(fd); }) != 0) return undo(Failed("fdatasync", errno));
  KillPoint("synced");
  if (auto stop = stopped()) return undo(*stop);
  // The image holds it all: the journal goes, and is gone on the disk
  // before the session is reported done (found, it would roll it back).
  if (auto failed = RemoveJournal(journal)) {
    unchanged = false;
    return "the image holds the session's changes, but its journal could not be removed (" +
           *failed + "); the next run would put the old content back";
  }
  return std::nullopt;
}

std::vector<std::string> FoundJournals(const std::string& image) {
  std::vector<std::string> found;
  for (const std::string& place : JournalPlaces(image)) {
    struct stat st {};
    if (lstat(place.c_str(), &st) == 0) found.push_back(place);
  }
  return found;
}

std::optional<std::string> RollBackUnfinished(const std::string& image) {
  const std::vector<std::string> found = FoundJournals(image);
  if (found.empty()) return std::nullopt;
  // Under the image's lock: a journal of a session writing it now is
  // that session's.
  const int fd = OpenRetrying(image.c_str(), O_RDWR);
  if (fd < 0)
    return "a write-back of it did not finish, and its old content cannot be put back (" +
           Failed("open", errno) + "; its journal is " + found.front() + ")";
  if (!LockExclusive(fd)) {
    close(fd);
    return "in use by another session or program (it holds a lock on it)";
  }
  std::optional<std::string> why;
  for (const std::string& journal : found) {
    std::string text;
    if (!ReadFile(journal, text)) {
      if (errno == ENOENT) continue;  // finished meanwhile
      why = "its journal " + journal + " cannot be read (" + std::strerror(errno) + ")";
      break;
    }
    const std::optional<Journal> j = ParseJournal(text);
    if (!j) {
      // Never finished: the image was not touched.
      why = RemoveJournal(journal);
      if (why) break;
      continue;
    }
    bool changed = false;
    if (auto failed = RollBack(fd, *j, journal, changed)) {
      why = changed ? "a write-back of it did not finish, and it was changed since (" + *failed +
                          "), so it is left as it is, and so is the journal " + journal +
                          " of its old content; move the journal away to use the image as it is"
                    : "a write-back of it did not finish, and its old content could not be put "
                      "back (" +
                          *failed + "); its journal is " + journal;
      break;
    }
  }
  close(fd);
  return why;
}

}  // namespace ql
