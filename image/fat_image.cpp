#include "image/fat_image.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <unordered_map>

#include "dos/dos_name.h"
#include "host/held_signals.h"
#include "host/process.h"
#include "image/durable_file.h"
#include "image/open_holders.h"

namespace ql {
namespace {

constexpr const char* kInfoHeader = "QLSETUP-IMAGE 1";

struct ToolResult {
  bool started = false;
  int exitCode = -1;
  std::string out, err;
  bool Ok() const { return started && exitCode == 0; }
  // The first line mtools said about it, for a message.
  std::string Why() const {
    std::string text = err.empty() ? out : err;
    const size_t end = text.find('\n');
    if (end != std::string::npos) text.resize(end);
    if (text.empty()) text = "exit code " + std::to_string(exitCode);
    return text;
  }
};

std::string HostSearchPath() {
  const char* path = std::getenv("PATH");
  return path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
}

std::optional<std::string> FindTool(const std::string& name) {
  return FindHostProgram(name, HostSearchPath());
}

struct ToolCall {
  std::string name;
  std::vector<std::string> args;
};

// A host tool (mtools, cp) with standard input from /dev/null and a fixed
// environment: no user mtools configuration, C messages and number formats.
ProcessSpec ToolProcess(const std::string& program, const std::vector<std::string>& args) {
  ProcessSpec spec;
  spec.argv = {program};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = {"PATH=" + HostSearchPath(), "MTOOLSRC=/dev/null", "LC_ALL=C"};
  if (const char* tz = std::getenv("TZ")) spec.env.push_back(std::string("TZ=") + tz);
  spec.in = ProcessSpec::kNullDevice;
  return spec;
}

// Runs host tools at the same time, each with its output captured. Only
// tools that merely read an image, or write different places, go together.
std::vector<ToolResult> RunTools(const std::vector<ToolCall>& calls) {
  std::vector<ToolResult> results(calls.size());
  std::vector<std::unique_ptr<ChildProcess>> children(calls.size());
  std::vector<pollfd> fds;
  std::vector<std::string*> sinks;
  for (size_t i = 0; i < calls.size(); ++i) {
    const std::optional<std::string> program = FindTool(calls[i].name);
    if (!program) continue;
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) continue;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
      close(outPipe[0]);
      close(outPipe[1]);
      continue;
    }
    ProcessSpec spec = ToolProcess(*program, calls[i].args);
    spec.out = outPipe[1];
    spec.err = errPipe[1];
    children[i] = std::make_unique<ChildProcess>();
    const bool started = children[i]->Start(spec);
    close(outPipe[1]);
    close(errPipe[1]);
    if (!started) {
      close(outPipe[0]);
      close(errPipe[0]);
      continue;
    }
    fds.push_back({outPipe[0], POLLIN, 0});
    sinks.push_back(&results[i].out);
    fds.push_back({errPipe[0], POLLIN, 0});
    sinks.push_back(&results[i].err);
  }
  size_t open = fds.size();
  char buffer[65536];
  while (open > 0) {
    if (RetryOnSignal([&] { return poll(fds.data(), fds.size(), -1); }) < 0) break;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ReadRetrying(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& f : fds)
    if (f.fd >= 0) close(f.fd);
  for (size_t i = 0; i < calls.size(); ++i) {
    if (!children[i]) continue;
    const ProcessEnd ended = children[i]->Wait();
    results[i].started = ended.started;
    if (ended.started)
      results[i].exitCode = ended.signal != 0 ? 128 + ended.signal : ended.exitCode;
  }
  return results;
}

ToolResult RunTool(const std::string& name, const std::vector<std::string>& args) {
  return RunTools({{name, args}}).front();
}

std::string Parent(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : path;
}

bool ProcessAlive(pid_t pid) {
  return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

// Every directory under (and including) dir gets its owner write bit set or
// cleared. Links are not followed.
void SetTreeWritable(const std::string& dir, bool writable) {
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  if (writable) chmod(dir.c_str(), (st.st_mode & 07777) | S_IWUSR | S_IXUSR | S_IRUSR);
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      SetTreeWritable(dir + "/" + name, writable);
    }
    closedir(d);
  }
  if (!writable) chmod(dir.c_str(), (st.st_mode & 07777) & ~(S_IWUSR | S_IWGRP | S_IWOTH));
}

// Depth first, each directory made writable and closed again before it is
// removed: the last close of a removed directory can wait for the file
// system to write out what was renamed before.
void RemoveTree(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlink(path.c_str());
    return;
  }
  chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (const dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.emplace_back(e->d_name);
    closedir(d);
  }
  for (const std::string& name : names) RemoveTree(path + "/" + name);
  rmdir(path.c_str());
}

// Names made by a run: ".qlsetup-<image name>-<pid>" and that plus ".new".
std::string PrivatePrefix(const std::string& image) {
  return ".qlsetup-" + BaseName(image) + "-";
}

// Removes what killed runs left beside the image.
void RemoveLeftovers(const std::string& dir, const std::string& image) {
  const std::string prefix = PrivatePrefix(image);
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> stale;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    std::string rest = name.substr(prefix.size());
    if (rest.size() > 4 && rest.compare(rest.size() - 4, 4, ".new") == 0)
      rest.resize(rest.size() - 4);
    if (rest.empty() || rest.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::strtol(rest.c_str(), nullptr, 10));
    if (pid != getpid() && !ProcessAlive(pid)) stale.push_back(dir + "/" + name);
  }
  closedir(d);
  for (const std::string& path : stale) RemoveTree(path);
}

// Read-only (no write bit), hidden and system (user.DOSATTRIB) of a tree entry.
int DosBits(const std::string& host, const struct stat& st) {
  char text[16] = {};
  const ssize_t n = lgetxattr(host.c_str(), "user.DOSATTRIB", text, sizeof text - 1);
  int bits = n > 0 ? static_cast<int>(std::strtol(text, nullptr, 16)) & 0x06 : 0;
  if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) bits |= 0x01;
  return bits;
}

// The session's own work files on the drive (archive staging, files being
// placed: ".qlsetup", ".qlnew.*"), which never reach the image.
bool IsWorkName(const std::string& name) {
  return name.compare(0, 3, ".ql") == 0;
}

// In a directory of a writable image's tree that is still to be read from
// the image; beside the tree, the log of what was read during the session
// and what the session met.
constexpr const char* kUnreadMark = ".qlunread";
constexpr const char* kUnfoldLog = "unfolded";
constexpr const char* kFullFlag = "full";
constexpr const char* kUnreadableFlag = "unreadable";
// The most entries a tree has that room checks count by walking it.
constexpr unsigned long long kWalkedEntries = 256;

// An entry of an mattrib listing: its path below the root, its read-only,
// hidden and system bits.
struct Marked {
  std::string path;
  int bits = 0;
};

std::vector<Marked> ParseAttributes(const std::string& listing) {
  std::vector<Marked> out;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("::/");
    if (at == std::string::npos || at < 8) continue;
    Marked m;
    m.path = line.substr(at + 3);
    const size_t last = m.path.rfind('/');
    const std::string name = last == std::string::npos ? m.path : m.path.substr(last + 1);
    if (m.path.empty() || name == "." || name == "..") continue;
    if (line[5] == 'S') m.bits |= 0x04;
    if (line[6] == 'H') m.bits |= 0x02;
    if (line[7] == 'R') m.bits |= 0x01;
    out.push_back(std::move(m));
  }
  return out;
}

// Gives a tree entry the image's read-only (no write bits, files only),
// hidden and system bits (user.DOSATTRIB). false when the file system holds
// no user extended attributes.
bool ApplyBits(const std::string& host, int bits) {
  struct stat st {};
  if (lstat(host.c_str(), &st) != 0) return true;
  if ((bits & 0x01) && S_ISREG(st.st_mode)) chmod(host.c_str(), st.st_mode & 0555);
  if (bits & 0x06) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%x", bits & 0x06);
    if (setxattr(host.c_str(), "user.DOSATTRIB", text, std::strlen(text), 0) != 0) return false;
  }
  return true;
}

// What reading one directory of an image into host folder dir takes: its
// names (directories end in "/"), its attributes, and its files copied.
std::vector<ToolCall> UnfoldCalls(const std::string& volume, const std::string& rel,
                                  const std::string& dir) {
  const std::string at = "::/" + (rel.empty() ? std::string() : rel + "/");
  return {{"mdir", {"-i", volume, "-a", "-b", at}},
          {"mattrib", {"-i", volume, at + "*"}},
          {"mcopy", {"-i", volume, "-n", "-m", at + "*", dir + "/"}}};
}

unsigned long long CeilDiv(unsigned long long a, unsigned long long b) {
  return (a + b - 1) / b;
}

// Directory slots a name takes: one short entry, plus long-name entries
// when it is no 8.3 name in one case.
unsigned long long SlotsOf(const std::string& name) {
  return FatNameSlots(name);
}

// Calls f with the name and lstat of each entry of a directory that the
// image would hold or that counts for its room (work names aside); false
// when the directory cannot be read.
template <typename F>
bool ForEachEntry(const std::string& dir, F f) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || IsWorkName(name)) continue;
    struct stat st {};
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) f(name, st);
  }
  closedir(d);
  return true;
}

// The clusters a tree takes on a volume, directories included.
void MeasureDirectory(const std::string& dir, bool root, const FatRoom& room, Usage& usage) {
  unsigned long long slots = 0;
  std::vector<std::string> subdirs;
  const bool read = ForEachEntry(dir, [&](const std::string& name, const struct stat& st) {
    ++usage.entries;
    if (S_ISREG(st.st_mode))
      usage.clusters += CeilDiv(static_cast<unsigned long long>(st.st_size), room.clusterBytes);
    else if (S_ISDIR(st.st_mode))
      subdirs.push_back(dir + "/" + name);
    else
      return;  // never written to the image
    slots += SlotsOf(name);
  });
  if (!read) return;
  if (root && room.rootSlots > 0) {
    usage.rootEntries = slots;
  } else {
    const unsigned long long entries = slots + (root ? 0 : 2);  // "." and ".."
    usage.clusters += std::max(1ULL, CeilDiv(entries * 32, room.clusterBytes));
  }
  for (const std::string& sub : subdirs) MeasureDirectory(sub, false, room, usage);
}

Usage Measure(const std::string& tree, const FatRoom& room) {
  Usage usage;
  MeasureDirectory(tree, true, room, usage);
  return usage;
}

bool IsFatBootSector(const unsigned char* b) {
  const bool jump = (b[0] == 0xEB && b[2] == 0x90) || b[0] == 0xE9;
  const unsigned sectorBytes = b[11] | (b[12] << 8);
  return jump &&
         (sectorBytes == 512 || sectorBytes == 1024 || sectorBytes == 2048 || sectorBytes == 4096);
}

bool IsFatPartitionType(unsigned char type) {
  return type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0E || type == 0x0B ||
         type == 0x0C;
}

}  // namespace

// The tree's usage, counted once and then kept up to date from what the
// kernel reports of its directories (inotify), so that a check costs the
// changes since the last one, whoever made them (this process or a program
// it ran). It keeps the accounting of Measure, entry by entry: a file's
// clusters, a directory's own clusters from its entries' slots, the root's
// slots when its directory is fixed. Without inotify (or with its queue
// overflowed) it counts the tree again.
class FatImage::Tally {
 public:
  Tally(const std::string& tree, const FatRoom& room) : tree_(tree), room_(room) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) Scan("");
  }
  ~Tally() {
    if (fd_ >= 0) close(fd_);
  }
  Tally(const Tally&) = delete;
  Tally& operator=(const Tally&) = delete;

  bool Ok() const { return fd_ >= 0 && !broken_; }
  Usage Now() const {
    Usage usage;
    usage.clusters = clusters_;
    const auto root = records_.find("");
    if (room_.rootSlots > 0 && root != records_.end()) usage.rootEntries = root->second.children;
    return usage;
  }
  // The slots of a counted directory's entries.
  std::optional<unsigned long long> EntrySlots(const std::string& rel) const {
    const auto it = records_.find(rel);
    if (it == records_.end() || !it->second.directory) return std::nullopt;
    return it->second.children;
  }

  // Takes in what changed since the last call.
  void CatchUp() {
    if (fd_ < 0) return;
    alignas(inotify_event) char buffer[65536];
    for (;;) {
      const ssize_t n = ReadRetrying(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if (e->mask & IN_Q_OVERFLOW) {
          overflowed_ = true;
          continue;
        }
        const auto dir = watches_.find(e->wd);
        if (dir == watches_.end()) continue;
        if (e->mask & IN_IGNORED) {
          watches_.erase(dir);
          continue;
        }
        if (e->len == 0) continue;
        const std::string name = e->name;
        Refresh(dir->second.empty() ? name : dir->second + "/" + name);
      }
    }
    if (overflowed_) {
      overflowed_ = false;
      records_.clear();
      clusters_ = 0;
      Scan("");
    }
  }

 private:
  struct Record {
    bool directory = false;
    unsigned long long clusters = 0;  // a file's data; a directory's own entries
    unsigned long long slots = 0;     // its name's slots in its parent
    unsigned long long inode = 0;
    unsigned long long children = 0;  // a directory's: its entries' slots
  };

  static std::string ParentOf(const std::string& rel) {
    const size_t slash = rel.rfind('/');
    return slash == std::string::npos ? std::string() : rel.substr(0, slash);
  }
  std::string Host(const std::string& rel) const { return rel.empty() ? tree_ : tree_ + "/" + rel; }
  unsigned long long DirectoryClusters(const std::string& rel, unsigned long long slots) const {
    if (rel.empty() && room_.rootSlots > 0) return 0;
    const unsigned long long entries = slots + (rel.empty() ? 0 : 2);  // "." and ".."
    return std::max(1ULL, CeilDiv(entries * 32, room_.clusterBytes));
  }
  void AddSlots(const std::string& dirRel, long long delta) {
    const auto it = records_.find(dirRel);
    if (it == records_.end()) return;
    Record& d = it->second;
    d.children = static_cast<unsigned long long>(static_cast<long long>(d.children) + delta);
    clusters_ -= d.clusters;
    d.clusters = DirectoryClusters(dirRel, d.children);
    clusters_ += d.clusters;
  }
  void Add(const std::string& rel, const Record& record) {
    records_[rel] = record;
    clusters_ += record.clusters;
    if (!rel.empty()) AddSlots(ParentOf(rel), static_cast<long long>(record.slots));
  }
  void Remove(const std::string& rel) {
    const auto it = records_.find(rel);
    if (it == records_.end()) return;
    if (it->second.directory) {
      const std::string prefix = rel + "/";
      auto sub = records_.lower_bound(prefix);
      while (sub != records_.end() && sub->first.compare(0, prefix.size(), prefix) == 0) {
        clusters_ -= sub->second.clusters;
        sub = records_.erase(sub);
      }
    }
    clusters_ -= it->second.clusters;
    const unsigned long long slots = it->second.slots;
    records_.erase(it);
    if (!rel.empty()) AddSlots(ParentOf(rel), -static_cast<long long>(slots));
  }
  // A directory and all under it, watched before it is read so that no
  // change after the reading goes unreported.
  void Scan(const std::string& rel) {
    const std::string host = Host(rel);
    const int wd = inotify_add_watch(fd_, host.c_str(),
                                     IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                         IN_MODIFY | IN_CLOSE_WRITE | IN_ONLYDIR | IN_DONT_FOLLOW);
    if (wd < 0) {
      broken_ = true;  // out of watches: counted the slow way
      return;
    }
    watches_[wd] = rel;
    struct stat self {};
    lstat(host.c_str(), &self);
    Record dir;
    dir.directory = true;
    dir.inode = self.st_ino;
    dir.slots = rel.empty() ? 0 : SlotsOf(BaseName(rel));
    dir.clusters = DirectoryClusters(rel, 0);
    Add(rel, dir);
    std::vector<std::string> subdirs;
    ForEachEntry(host, [&](const std::string& name, const struct stat& st) {
      const std::string child = rel.empty() ? name : rel + "/" + name;
      if (S_ISREG(st.st_mode))
        Add(child, FileRecord(name, st));
      else if (S_ISDIR(st.st_mode))
        subdirs.push_back(child);
    });
    for (const std::string& sub : subdirs)
      if (!records_.count(sub)) Scan(sub);
  }
  Record FileRecord(const std::string& name, const struct stat& st) const {
    Record file;
    file.clusters = CeilDiv(static_cast<unsigned long long>(st.st_size), room_.clusterBytes);
    file.slots = SlotsOf(name);
    file.inode = st.st_ino;
    return file;
  }
  // Makes the count of one path what the tree holds there now.
  void Refresh(const std::string& rel) {
    struct stat st {};
    bool counted = !IsWorkName(BaseName(rel)) && records_.count(ParentOf(rel)) &&
                   lstat(Host(rel).c_str(), &st) == 0 &&
                   (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
    const auto it = records_.find(rel);
    if (it != records_.end()) {
      Record& had = it->second;
      if (counted && had.directory == S_ISDIR(st.st_mode) && had.inode == st.st_ino) {
        if (!had.directory) {
          clusters_ -= had.clusters;
          had.clusters = CeilDiv(static_cast<unsigned long long>(st.st_size), room_.clusterBytes);
          clusters_ += had.clusters;
        }
        return;
      }
      Remove(rel);
    }
    if (!counted) return;
    if (S_ISDIR(st.st_mode))
      Scan(rel);
    else
      Add(rel, FileRecord(BaseName(rel), st));
  }

  std::string tree_;
  FatRoom room_;
  int fd_ = -1;
  bool broken_ = false;
  bool overflowed_ = false;
  std::map<std::string, Record> records_;  // by path in the tree, "/"-separated; "" the root
  std::unordered_map<int, std::string> watches_;
  unsigned long long clusters_ = 0;
};

unsigned long long FatNameSlots(const std::string& hostName) {
  if (IsValidDosName(hostName)) {
    // One case per part keeps it a short name (mtools marks a lower-case
    // part in the entry itself).
    const size_t dot = hostName.find('.');
    const auto oneCase = [](std::string_view part) {
      bool upper = false, lower = false;
      for (char c : part) {
        upper |= c >= 'A' && c <= 'Z';
        lower |= c >= 'a' && c <= 'z';
      }
      return !(upper && lower);
    };
    const std::string_view name(hostName);
    if (oneCase(name.substr(0, dot)) && (dot == std::string::npos || oneCase(name.substr(dot + 1))))
      return 1;
  }
  return 1 + CeilDiv(hostName.size(), 13);
}

std::unique_ptr<FatImage> FatImage::Open(const std::string& image, bool writable,
                                         std::string& error) {
  std::unique_ptr<FatImage> self(new FatImage());
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(image, ec);
  self->image_ = ec ? image : absolute.lexically_normal().string();
  self->writable_ = writable;
  self->lazy_ = writable;
  const std::string& path = self->image_;
  const std::string named = "the disk image " + image;
  if (path.find("@@") != std::string::npos) {
    error = named + ": a name with \"@@\" cannot be handed to mtools";
    return nullptr;
  }
  if (!FindTool("mcopy") || !FindTool("mattrib") || !FindTool("mdir")) {
    error = named + ": mtools is not installed (Debian package mtools); it reads and writes images";
    return nullptr;
  }

  // Locked before anything is read, and checked to be still the image named
  // (a session writing it back renames a new file over it).
  for (int attempt = 0;; ++attempt) {
    const int fd = open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
      const int why = errno;
      if (writable && (why == EACCES || why == EROFS || why == EPERM))
        error = named + ": it is read-only, so it cannot be written as a destination";
      else
        error = named + ": cannot be read (" + std::strerror(why) + ")";
      return nullptr;
    }
    struct stat bits {};
    if (writable && fstat(fd, &bits) == 0 && (bits.st_mode & 0222) == 0) {
      close(fd);  // no write bit: read-only, for root too, as on a folder drive
      error = named + ": it is read-only, so it cannot be written as a destination";
      return nullptr;
    }
    struct flock lock {};
    lock.l_type = writable ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0 || flock(fd, (writable ? LOCK_EX : LOCK_SH) | LOCK_NB)) {
      close(fd);
      error = named + ": in use by another session or program (it holds a lock on it)";
      return nullptr;
    }
    struct stat held {
    }, now{};
    if (fstat(fd, &held) == 0 && stat(path.c_str(), &now) == 0 && held.st_ino == now.st_ino &&
        held.st_dev == now.st_dev) {
      self->lockFd_ = fd;
      break;
    }
    close(fd);
    if (attempt == 3) {
      error = named + ": it keeps being replaced";
      return nullptr;
    }
  }
  // A program that holds it open takes no lock (an emulator that mounted
  // it): one writing it would be writing under the session, and a
  // destination's would write a replaced file.
  if (struct stat held{}; fstat(self->lockFd_, &held) == 0) {
    for (const OpenHolder& other : OtherHolders(held.st_dev, held.st_ino)) {
      if (!writable && !other.writing) continue;
      error = named + ": in use by " + other.program + " (process " + std::to_string(other.pid) +
              "), which has it open" + (other.writing ? " for writing" : "") +
              "; end that program first";
      return nullptr;
    }
  }
  if (writable && access(Parent(path).c_str(), W_OK) != 0) {
    error = named + ": its folder is read-only, so the image cannot be written as a destination";
    return nullptr;
  }
  // What would make the write-back fail, before any work: it makes a new
  // image beside this one (as big as its blocks) and renames it over it.
  if (struct stat held{}; writable && fstat(self->lockFd_, &held) == 0) {
    if (auto why = ReplacementBlocked(path, self->lockFd_,
                                      static_cast<unsigned long long>(held.st_blocks) * 512)) {
      error = named + ": cannot be written back: " + *why;
      return nullptr;
    }
  }

  // Where the volume starts: at byte 0, or in the first FAT partition of an MBR.
  unsigned char sector[512] = {};
  struct stat st {};
  fstat(self->lockFd_, &st);
  const unsigned long long fileBytes = static_cast<unsigned long long>(st.st_size);
  if (pread(self->lockFd_, sector, sizeof sector, 0) != static_cast<ssize_t>(sizeof sector)) {
    error = named + ": not a FAT image (" + std::to_string(fileBytes) + " bytes, no boot sector)";
    return nullptr;
  }
  unsigned long long offset = 0;
  if (!IsFatBootSector(sector)) {
    if (sector[510] != 0x55 || sector[511] != 0xAA) {
      error = named + ": not a FAT image (no FAT boot sector and no partition table)";
      return nullptr;
    }
    bool found = false, gpt = false;
    for (int i = 0; i < 4 && !found; ++i) {
      const unsigned char* e = sector + 446 + 16 * i;
      gpt |= e[4] == 0xEE;
      if (!IsFatPartitionType(e[4])) continue;
      const unsigned long long lba =
          e[8] | (e[9] << 8) | (e[10] << 16) | (static_cast<unsigned long long>(e[11]) << 24);
      offset = lba * 512;
      found = lba > 0;
    }
    if (!found) {
      error = named +
              (gpt ? ": unsupported partition layout (GPT); "
                   : ": unsupported partition layout (no FAT partition in its MBR); ") +
              "a FAT volume at its start or in an MBR's first FAT partition is needed";
      return nullptr;
    }
  }
  self->volume_ = path + (offset ? "@@" + std::to_string(offset) : "");

  // The volume's geometry from its boot sector; mtools reads the rest.
  unsigned char boot[512] = {};
  if (pread(self->lockFd_, boot, sizeof boot, static_cast<off_t>(offset)) !=
          static_cast<ssize_t>(sizeof boot) ||
      !IsFatBootSector(boot)) {
    error = named + ": not a FAT image (no FAT boot sector" +
            (offset ? " at the start of its partition)" : ")");
    return nullptr;
  }
  const auto word = [&boot](int at) {
    return static_cast<unsigned long long>(boot[at] | (boot[at + 1] << 8));
  };
  const unsigned long long sectorBytes = word(11), clusterSectors = boot[13];
  unsigned long long sectors = word(19);
  if (sectors == 0) sectors = word(32) | (word(34) << 16);
  if (clusterSectors == 0 || (clusterSectors & (clusterSectors - 1)) != 0 || boot[16] == 0 ||
      sectors == 0) {
    error = named + ": not a FAT image (its boot sector holds no FAT geometry)";
    return nullptr;
  }
  if (fileBytes < offset + sectors * sectorBytes) {
    error = named + ": truncated (" + std::to_string(fileBytes) + " bytes; its file system needs " +
            std::to_string(offset + sectors * sectorBytes) + ")";
    return nullptr;
  }
  self->room_.clusterBytes = sectorBytes * clusterSectors;
  self->room_.rootSlots = word(17);

  // The private folder beside the image, else in the user's cache.
  std::string home = Parent(path);
  if (access(home.c_str(), W_OK) != 0) {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* userHome = std::getenv("HOME");
    home = cache && *cache
               ? std::string(cache) + "/qlsetup"
               : std::string(userHome && *userHome ? userHome : "/") + "/.cache/qlsetup";
    std::filesystem::create_directories(home, ec);
  }
  RemoveLeftovers(home, path);
  if (writable) RemoveLeftovers(Parent(path), path);
  self->folder_ = home + "/" + PrivatePrefix(path) + std::to_string(getpid());
  if (writable) {
    self->copy_ = Parent(path) + "/" + PrivatePrefix(path) + std::to_string(getpid()) + ".new";
    unlink(self->copy_.c_str());
  }
  RemoveTree(self->folder_);
  self->tree_ = self->folder_ + "/tree";
  self->info_ = self->folder_ + "/info";
  if (mkdir(self->folder_.c_str(), 0700) != 0 || mkdir(self->tree_.c_str(), 0755) != 0) {
    error = named + ": cannot make its private folder " + self->folder_ + " (" +
            std::strerror(errno) + ")";
    return nullptr;
  }
  self->owner_ = true;
  self->realTree_ = RealPath(self->tree_);
  if (!self->Unpack(error)) return nullptr;
  return self;
}

bool FatImage::Unpack(std::string& error) {
  const std::string named = "the disk image " + image_;
  // The label, the free space and the attributes, and the root of a
  // writable image (read a directory at a time) or the whole tree of a small
  // one, all read at once; a big source image's tree is read afterwards by
  // several mcopy at once, split at its top-level entries.
  struct stat st {};
  const bool small = stat(image_.c_str(), &st) == 0 && st.st_size <= (8LL << 20);
  std::vector<ToolCall> calls = {{"mdir", {"-i", volume_, "-a", "::/"}}};
  if (lazy_) {
    const std::vector<ToolCall> root = UnfoldCalls(volume_, "", tree_);
    calls.insert(calls.end(), root.begin(), root.end());
  } else {
    calls.push_back({"mattrib", {"-i", volume_, "-/", "::/"}});
    if (small) calls.push_back({"mcopy", {"-i", volume_, "-s", "-m", "-n", "::/*", tree_ + "/"}});
  }
  // A writable image's copy, for the changes, is made while the session runs.
  if (writable_) StartCopy();
  const std::vector<ToolResult> read = RunTools(calls);
  const ToolResult& dir = read[0];
  if (!dir.Ok()) {
    error = named + ": cannot be read (mtools: " + dir.Why() + ")";
    return false;
  }
  {
    std::istringstream lines(dir.out);
    const std::string labelled = " Volume in drive : is ";
    for (std::string line; std::getline(lines, line);) {
      if (line.compare(0, labelled.size(), labelled) == 0) {
        label_ = line.substr(labelled.size());
        while (!label_.empty() && label_.back() == ' ') label_.pop_back();
      }
      if (line == "No files") empty_ = true;
      const size_t free = line.find(" bytes free");
      if (free != std::string::npos) {
        std::string digits;
        for (char c : line.substr(0, free))
          if (c >= '0' && c <= '9') digits += c;
        room_.freeClusters = std::strtoull(digits.c_str(), nullptr, 10) / room_.clusterBytes;
      }
    }
  }
  if (empty_) return Finish(error);
  if (lazy_) {
    std::string why = read[1].Ok() ? "" : "mtools: " + read[1].Why();
    if (why.empty() && TakeDirectory(tree_, "", read[1].out, read[2].out, read[3].Ok(), false, why))
      return Finish(error);
    error = named + ": cannot be read (" + why + ")";
    return false;
  }
  const ToolResult& listing = read[1];
  if (!listing.Ok()) {
    error = named + ": cannot be read (mtools: " + listing.Why() + ")";
    return false;
  }
  const std::vector<Marked> entries = ParseAttributes(listing.out);
  std::vector<std::pair<std::string, size_t>> tops;  // top-level entries, entries below them
  for (const Marked& m : entries) {
    const std::string top = m.path.substr(0, m.path.find('/'));
    if (tops.empty() || tops.back().first != top) tops.emplace_back(top, 0);
    ++tops.back().second;
  }
  if (small) {
    if (!read[2].Ok()) {
      error = named + ": cannot be read (mtools: " + read[2].Why() + ")";
      return false;
    }
  } else {
    // Groups of about the same number of entries, the biggest first.
    constexpr size_t kGroups = 8;
    std::sort(tops.begin(), tops.end(),
              [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<ToolCall> copies(std::min(kGroups, tops.size()));
    std::vector<size_t> load(copies.size(), 0);
    for (ToolCall& c : copies) c = {"mcopy", {"-i", volume_, "-s", "-m", "-n"}};
    for (const auto& [top, count] : tops) {
      const size_t least =
          static_cast<size_t>(std::min_element(load.begin(), load.end()) - load.begin());
      copies[least].args.push_back("::/" + top);
      load[least] += count;
    }
    for (ToolCall& c : copies) c.args.push_back(tree_ + "/");
    const std::vector<ToolResult> results = RunTools(copies);
    for (const ToolResult& r : results) {
      if (!r.Ok()) {
        error = named + ": cannot be read (mtools: " + r.Why() + ")";
        return false;
      }
    }
  }
  for (const Marked& m : entries) {
    if (m.bits == 0) continue;
    if (!ApplyBits(tree_ + "/" + m.path, m.bits)) {
      error = named + ": its hidden and system files cannot be kept hidden in " + folder_ +
              " (the file system there holds no user extended attributes)";
      return false;
    }
  }
  return Finish(error);
}

bool FatImage::TakeDirectory(const std::string& dir, const std::string& rel,
                             const std::string& names, const std::string& attributes, bool copied,
                             bool logged, std::string& why) const {
  const std::string prefix = "::/" + (rel.empty() ? std::string() : rel + "/");
  std::vector<std::pair<std::string, bool>> entries;  // name, directory
  bool files = false;
  std::istringstream lines(names);
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    std::string name = line.substr(prefix.size());
    const bool directory = !name.empty() && name.back() == '/';
    if (directory) name.pop_back();
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
      continue;
    files |= !directory;
    entries.emplace_back(std::move(name), directory);
  }
  if (files && !copied) {
    why = "mcopy could not copy the files of " + prefix;
    return false;
  }
  for (const auto& [name, directory] : entries) {
    if (!directory) continue;
    const std::string sub = dir + "/" + name;
    if (mkdir(sub.c_str(), 0755) != 0 && errno != EEXIST) {
      why = "cannot make " + sub + ": " + std::strerror(errno);
      return false;
    }
    const int fd = open((sub + "/" + kUnreadMark).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      why = "cannot mark " + sub + ": " + std::strerror(errno);
      return false;
    }
    close(fd);
  }
  for (const Marked& m : ParseAttributes(attributes)) {
    const size_t slash = m.path.rfind('/');
    const std::string parent = slash == std::string::npos ? "" : m.path.substr(0, slash);
    if (m.bits == 0 || parent != rel) continue;
    if (!ApplyBits(dir + "/" + m.path.substr(slash + 1), m.bits)) {
      why = "its hidden and system files cannot be kept hidden in " + folder_ +
            " (the file system there holds no user extended attributes)";
      return false;
    }
  }
  if (!logged) return true;

  // What the image held here counts as the image's, not as the session's:
  // the room it takes in the tree's count, and the entries as Commit's
  // starting point.
  Usage usage;
  MeasureDirectory(dir, false, room_, usage);
  const unsigned long long emptyDirectory = std::max(1ULL, CeilDiv(2 * 32, room_.clusterBytes));
  std::string text;
  for (const auto& [name, directory] : entries) {
    const std::string host = dir + "/" + name;
    struct stat st {};
    if (lstat(host.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) continue;
    text += std::string("e ") + (S_ISDIR(st.st_mode) ? "d " : "f ") + std::to_string(st.st_ino) +
            " " +
            std::to_string(static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL +
                           st.st_ctim.tv_nsec) +
            " " + std::to_string(st.st_size) + " " + std::to_string(DosBits(host, st)) + " " +
            (rel.empty() ? name : rel + "/" + name) + "\n";
  }
  text += "c " + std::to_string(usage.clusters - std::min(usage.clusters, emptyDirectory)) + "\n";
  const int log =
      open((folder_ + "/" + kUnfoldLog).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const bool written = log >= 0 && WriteAll(log, text.data(), text.size());
  if (log >= 0 && close(log) != 0) why = std::string("cannot log it: ") + std::strerror(errno);
  if (!written) {
    why = "cannot log it in " + folder_;
    return false;
  }
  if (unlink((dir + "/" + kUnreadMark).c_str()) != 0) {
    why = "cannot unmark " + dir + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool FatImage::Unfold(const std::string& hostDir, bool subtree) const {
  if (!lazy_) return true;
  std::vector<std::string> pending = {hostDir};
  while (!pending.empty()) {
    const std::string dir = std::move(pending.back());
    pending.pop_back();
    if (!UnfoldOne(dir)) return false;
    if (!subtree) continue;
    ForEachEntry(dir, [&](const std::string& name, const struct stat& st) {
      if (S_ISDIR(st.st_mode)) pending.push_back(dir + "/" + name);
    });
  }
  return true;
}

bool FatImage::UnfoldOne(const std::string& dir) const {
  if (unfolded_.count(dir)) return true;
  if (dir != realTree_ && dir.compare(0, realTree_.size() + 1, realTree_ + "/") != 0) return true;
  struct stat st {};
  if (lstat((dir + "/" + kUnreadMark).c_str(), &st) != 0) {
    unfolded_.insert(dir);
    return true;
  }
  const std::string rel = dir == realTree_ ? std::string() : dir.substr(realTree_.size() + 1);
  const std::vector<ToolResult> read = RunTools(UnfoldCalls(volume_, rel, dir));
  std::string why = read[0].Ok() ? "" : read[0].Why();
  if (why.empty() && TakeDirectory(dir, rel, read[0].out, read[1].out, read[2].Ok(), true, why)) {
    unfolded_.insert(dir);
    return true;
  }
  Remember(kUnreadableFlag);
  return false;
}

unsigned long long FatImage::UnfoldedClusters() const {
  if (!lazy_) return 0;
  const int fd = open((folder_ + "/" + kUnfoldLog).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unfoldedClusters_;
  struct stat st {};
  if (fstat(fd, &st) == 0 && static_cast<unsigned long long>(st.st_size) > logRead_) {
    std::string text(static_cast<size_t>(st.st_size) - logRead_, '\0');
    const ssize_t n = pread(fd, text.data(), text.size(), static_cast<off_t>(logRead_));
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    const size_t complete = text.rfind('\n');
    if (complete != std::string::npos) {
      text.resize(complete + 1);
      logRead_ += text.size();
      std::istringstream lines(text);
      for (std::string line; std::getline(lines, line);)
        if (line.compare(0, 2, "c ") == 0)
          unfoldedClusters_ += std::strtoull(line.c_str() + 2, nullptr, 10);
    }
  }
  close(fd);
  return unfoldedClusters_;
}

std::vector<FatImage::Entry> FatImage::LoggedEntries() const {
  std::vector<Entry> out;
  if (!lazy_) return out;
  std::ifstream in(folder_ + "/" + kUnfoldLog, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, 2, "e ") != 0) continue;
    std::istringstream fields(line.substr(2));
    std::string kind;
    Entry e;
    fields >> kind >> e.inode >> e.ctimeNs >> e.size >> e.bits;
    fields.get();  // the space before the path, which may hold spaces
    std::getline(fields, e.path);
    if (!fields && !fields.eof()) continue;
    e.directory = kind == "d";
    if (!e.path.empty()) out.push_back(std::move(e));
  }
  return out;
}

void FatImage::Remember(const char* flag) const {
  const int fd = open((folder_ + "/" + flag).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
}

bool FatImage::Remembered(const char* flag) const {
  struct stat st {};
  return lstat((folder_ + "/" + flag).c_str(), &st) == 0;
}

bool FatImage::Finish(std::string& error) {
  if (!writable_) SetTreeWritable(tree_, false);
  const Usage base = Measure(tree_, room_);
  room_.baseClusters = base.clusters;
  room_.baseRootEntries = base.rootEntries;
  Snapshot();
  return WriteInfo(error);
}

bool FatImage::WriteInfo(std::string& error) const {
  std::ofstream out(info_, std::ios::binary | std::ios::trunc);
  out << kInfoHeader << "\n"
      << "image " << image_ << "\n"
      << "volume " << volume_ << "\n"
      << "lazy " << (lazy_ ? 1 : 0) << "\n"
      << "label " << label_ << "\n"
      << "writable " << (writable_ ? 1 : 0) << "\n"
      << "cluster " << room_.clusterBytes << "\n"
      << "free " << room_.freeClusters << "\n"
      << "root " << room_.rootSlots << "\n"
      << "base " << room_.baseClusters << "\n"
      << "baseroot " << room_.baseRootEntries << "\n";
  out.close();
  if (!out) {
    error = "the disk image " + image_ + ": cannot write " + info_;
    return false;
  }
  return true;
}

std::unique_ptr<FatImage> FatImage::Attach(const std::string& infoFile, std::string& error) {
  std::unique_ptr<FatImage> self(new FatImage());
  std::ifstream in(infoFile, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line) || line != kInfoHeader) {
    error = infoFile + ": no image information";
    return nullptr;
  }
  self->info_ = infoFile;
  self->folder_ = Parent(infoFile);
  self->tree_ = self->folder_ + "/tree";
  while (std::getline(in, line)) {
    const size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    const unsigned long long number = std::strtoull(value.c_str(), nullptr, 10);
    if (key == "image")
      self->image_ = value;
    else if (key == "volume")
      self->volume_ = value;
    else if (key == "lazy")
      self->lazy_ = number != 0;
    else if (key == "label")
      self->label_ = value;
    else if (key == "writable")
      self->writable_ = number != 0;
    else if (key == "cluster")
      self->room_.clusterBytes = std::max(1ULL, number);
    else if (key == "free")
      self->room_.freeClusters = number;
    else if (key == "root")
      self->room_.rootSlots = number;
    else if (key == "base")
      self->room_.baseClusters = number;
    else if (key == "baseroot")
      self->room_.baseRootEntries = number;
  }
  if (self->volume_.empty()) self->volume_ = self->image_;
  self->realTree_ = RealPath(self->tree_);
  return self;
}

FatImage::~FatImage() {
  Close();
  DropCopy();
  if (lockFd_ >= 0) close(lockFd_);
}

void FatImage::Close() {
  tally_.reset();  // no reports of the tree's removal
  if (owner_ && !folder_.empty()) RemoveTree(folder_);
  unfolded_.clear();
  lazy_ = false;  // nothing more to read into it
}

void FatImage::StartCopy() {
  const std::optional<std::string> cp = FindTool("cp");
  if (!cp) return;
  unlink(copy_.c_str());
  ProcessSpec spec = ToolProcess(*cp, {"--reflink=auto", "--preserve=mode", "--", image_, copy_});
  spec.out = spec.err = ProcessSpec::kNullDevice;  // a failed copy is made again, and told then
  copying_ = std::make_unique<ChildProcess>();
  if (!copying_->Start(spec)) copying_.reset();
}

bool FatImage::FinishCopy() {
  if (copying_) {
    const ProcessEnd end = copying_->Wait();
    copying_.reset();
    copyReady_ = end.started && end.signal == 0 && end.exitCode == 0;
  }
  return copyReady_;
}

void FatImage::DropCopy() {
  if (copying_) {
    kill(copying_->pid(), SIGKILL);
    copying_->Wait();
    copying_.reset();
  }
  if (owner_ && !copy_.empty()) unlink(copy_.c_str());
  copyReady_ = false;
}

Usage FatImage::Used() const {
  // A small tree is counted by walking it (following it costs a watch on
  // each directory, and their removal at the end); a big one is followed
  // from the check that finds it big.
  if (!tally_) {
    const Usage walked = Measure(tree_, room_);
    if (walked.entries <= kWalkedEntries) return walked;
    tally_ = std::make_unique<Tally>(tree_, room_);
  }
  tally_->CatchUp();
  return tally_->Ok() ? tally_->Now() : Measure(tree_, room_);
}

Usage FatImage::Recount() const {
  return Measure(tree_, room_);
}

bool FatImage::HasRoomFor(const std::string& hostPath, unsigned long long size,
                          bool directory) const {
  Usage now = Used();
  const unsigned long long cb = room_.clusterBytes;
  struct stat st {};
  if (lstat(hostPath.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode) && !directory) {
      now.clusters -=
          std::min(now.clusters, CeilDiv(static_cast<unsigned long long>(st.st_size), cb));
      now.clusters += CeilDiv(size, cb);
    }
  } else {
    const std::string parent = Parent(hostPath);
    const unsigned long long slots = SlotsOf(BaseName(hostPath));
    if (parent == tree_ && room_.rootSlots > 0) {
      now.rootEntries += slots;
    } else {
      unsigned long long had = parent == tree_ ? 0 : 2;
      std::optional<unsigned long long> counted;
      if (tally_ && tally_->Ok()) {
        if (parent == tree_)
          counted = tally_->EntrySlots("");
        else if (parent.compare(0, tree_.size() + 1, tree_ + "/") == 0)
          counted = tally_->EntrySlots(parent.substr(tree_.size() + 1));
      }
      if (counted) {
        had += *counted;
      } else if (DIR* d = opendir(parent.c_str())) {
        while (const dirent* e = readdir(d)) {
          const std::string name = e->d_name;
          if (name != "." && name != ".." && !IsWorkName(name)) had += SlotsOf(name);
        }
        closedir(d);
      }
      now.clusters += CeilDiv((had + slots) * 32, cb) - std::max(1ULL, CeilDiv(had * 32, cb));
    }
    now.clusters += directory ? 1 : CeilDiv(size, cb);
  }
  if (Fits(now)) return true;
  // Remembered beside the tree, for every program of the session: a session
  // that met a full disk has failed and is never written back.
  Remember(kFullFlag);
  return false;
}

bool FatImage::MetFullDisk() const {
  return Remembered(kFullFlag);
}

bool FatImage::Fits(const Usage& usage) const {
  const long long grown = static_cast<long long>(usage.clusters) -
                          static_cast<long long>(room_.baseClusters + UnfoldedClusters());
  if (grown > static_cast<long long>(room_.freeClusters)) return false;
  // A root directory already over its slots (never made so) may keep them.
  return room_.rootSlots == 0 || usage.rootEntries <= room_.baseRootEntries ||
         usage.rootEntries + (label_.empty() ? 0 : 1) <= room_.rootSlots;
}

bool FatImage::Snapshot(std::vector<std::string>* skippedIn) {
  snapshot_.clear();
  std::vector<std::string> pending = {""};
  while (!pending.empty()) {
    const std::string rel = pending.back();
    pending.pop_back();
    const std::string dir = rel.empty() ? tree_ : tree_ + "/" + rel;
    DIR* d = opendir(dir.c_str());
    if (!d) continue;
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      if (IsWorkName(name) || fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
          (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
        if (skippedIn) skippedIn->push_back(rel);
        continue;
      }
      Entry entry;
      entry.path = rel.empty() ? name : rel + "/" + name;
      entry.directory = S_ISDIR(st.st_mode);
      entry.size = static_cast<unsigned long long>(st.st_size);
      entry.ctimeNs = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
      entry.inode = st.st_ino;
      entry.bits = DosBits(dir + "/" + name, st);
      if (entry.directory) pending.push_back(entry.path);
      snapshot_.push_back(std::move(entry));
    }
    closedir(d);
  }
  std::sort(snapshot_.begin(), snapshot_.end(),
            [](const Entry& a, const Entry& b) { return a.path < b.path; });
  return true;
}

bool FatImage::Commit(std::string& error) {
  if (!owner_ || !writable_) return true;
  const std::string named = "the disk image " + image_;
  if (Remembered(kUnreadableFlag)) {
    error = named + ": a directory of it could not be read during the session, so the image " +
            "is unchanged";
    return false;
  }
  std::vector<Entry> before = std::move(snapshot_);
  std::vector<std::string> skippedIn;  // directories holding what never goes to the image
  // What was read from the image during the session is the image's.
  const auto pathOrder = [](const Entry& a, const Entry& b) { return a.path < b.path; };
  if (lazy_) {
    std::vector<Entry> logged = LoggedEntries();
    before.insert(before.end(), std::make_move_iterator(logged.begin()),
                  std::make_move_iterator(logged.end()));
    std::stable_sort(before.begin(), before.end(), pathOrder);
    before.erase(std::unique(before.begin(), before.end(),
                             [](const Entry& a, const Entry& b) { return a.path == b.path; }),
                 before.end());
  }
  Snapshot(&skippedIn);
  std::sort(skippedIn.begin(), skippedIn.end());
  const std::vector<Entry>& after = snapshot_;

  // What DOS made: every part of the path an 8.3 name.
  const auto visible = [](const std::string& path) {
    std::istringstream parts(path);
    for (std::string part; std::getline(parts, part, '/');)
      if (!IsValidDosName(part)) return false;
    return true;
  };
  // restamped: directories that kept their place but not their attributes.
  std::vector<const Entry*> removed, addedDirs, written, restamped;
  size_t i = 0, j = 0;
  while (i < before.size() || j < after.size()) {
    const int order = i == before.size()  ? 1
                      : j == after.size() ? -1
                                          : before[i].path.compare(after[j].path);
    if (order < 0) {
      removed.push_back(&before[i++]);
    } else if (order > 0) {
      if (visible(after[j].path)) (after[j].directory ? addedDirs : written).push_back(&after[j]);
      ++j;
    } else {
      const Entry& was = before[i++];
      const Entry& is = after[j++];
      if (was.directory != is.directory) {
        removed.push_back(&was);
        if (visible(is.path)) (is.directory ? addedDirs : written).push_back(&is);
      } else if (!is.directory &&
                 (was.inode != is.inode || was.ctimeNs != is.ctimeNs || was.size != is.size)) {
        written.push_back(&is);
      } else if (is.directory && was.bits != is.bits) {
        restamped.push_back(&is);
      }
    }
  }
  // A file written again with the same bytes and attributes is unchanged.
  std::erase_if(written, [&](const Entry* e) {
    const auto was = std::lower_bound(before.begin(), before.end(), *e, pathOrder);
    if (was == before.end() || was->path != e->path || was->directory || was->size != e->size ||
        was->bits != e->bits)
      return false;
    const ToolResult held = RunTool("mtype", {"-i", volume_, "::/" + e->path});
    if (!held.Ok()) return false;
    std::ifstream in(tree_ + "/" + e->path, std::ios::binary);
    const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return now == held.out;
  });
  if (removed.empty() && addedDirs.empty() && written.empty() && restamped.empty()) {
    DropCopy();
    Close();
    return true;
  }

  const auto restore = [&]() { snapshot_ = std::move(before); };
  const Usage now = Measure(tree_, room_);
  if (!Fits(now) || MetFullDisk()) {
    error = named + ": disk full; the session's files did not fit, so the image is unchanged";
    restore();
    return false;
  }

  const std::string& copy = copy_;
  const std::string volume = copy + volume_.substr(image_.size());
  const auto fail = [&](const std::string& why) {
    DropCopy();
    error = named + ": the session's changes could not be written (" + why +
            "); the image is unchanged";
    restore();
    return false;
  };
  // A termination held meanwhile stops the write-back wherever the image is
  // still as it was.
  const auto stopped = [&]() -> std::optional<std::string> {
    if (const int sig = PendingTermination())
      return std::string("interrupted by ") + sigabbrev_np(sig);
    return std::nullopt;
  };
  if (auto why = stopped()) return fail(*why);
  if (!FinishCopy()) {
    unlink(copy.c_str());
    const ToolResult copied =
        RunTool("cp", {"--reflink=auto", "--preserve=mode", "--", image_, copy});
    if (!copied.Ok()) return fail("cp: " + copied.Why());
  }
  copyReady_ = false;  // the changes go into it: it is no copy of the image any more

  const auto run = [&](const std::string& tool, std::vector<std::string> head,
                       const std::vector<std::string>& items) -> std::optional<std::string> {
    for (size_t k = 0; k < items.size(); k += 256) {
      std::vector<std::string> args = {"-i", volume};
      args.insert(args.end(), head.begin(), head.end());
      args.insert(args.end(), items.begin() + static_cast<long>(k),
                  items.begin() + static_cast<long>(std::min(items.size(), k + 256)));
      if (auto why = stopped()) return why;
      const ToolResult r = RunTool(tool, args);
      if (!r.Ok()) return tool + ": " + r.Why();
    }
    return std::nullopt;
  };
  const auto dosPath = [](const Entry& e) {
    std::string out = "::/";
    std::istringstream parts(e.path);
    bool first = true;
    for (std::string part; std::getline(parts, part, '/');) {
      if (!first) out += '/';
      first = false;
      out += part;
    }
    return out;
  };
  const auto upperDosPath = [&](const Entry& e) { return DosUpper(dosPath(e)); };

  // Removed: whole directories at once, files outside them one by one.
  std::vector<std::string> goneDirs, goneFiles;
  std::string lastDir;
  for (const Entry* e : removed) {
    if (!lastDir.empty() && e->path.compare(0, lastDir.size() + 1, lastDir + "/") == 0) continue;
    if (e->directory) {
      goneDirs.push_back(dosPath(*e));
      lastDir = e->path;
    } else {
      goneFiles.push_back(dosPath(*e));
    }
  }
  if (auto why = run("mdeltree", {}, goneDirs)) return fail(*why);
  if (auto why = run("mattrib", {"-r", "-h", "-s"}, goneFiles)) return fail(*why);
  if (auto why = run("mdel", {}, goneFiles)) return fail(*why);
  // Replaced files lose their read-only bit first, so that they can be.
  std::vector<std::string> replaced;
  for (const Entry* e : written)
    if (std::binary_search(before.begin(), before.end(), *e, pathOrder))
      replaced.push_back(dosPath(*e));
  if (auto why = run("mattrib", {"-r"}, replaced)) return fail(*why);

  // A new directory with all it holds, every name there the DOS name it is
  // (as the DOS layer makes them) and nothing else in it, goes in whole:
  // one "mcopy -s" for all such of one parent makes their directories and
  // files, the files with the archive bit.
  std::unordered_set<const Entry*> whole;
  std::map<std::string, std::vector<std::string>> wholeByParent;
  {
    const auto plain = [](const std::string& path) {
      const std::string name = BaseName(path);
      return name == DosUpper(name);
    };
    const auto parentOf = [](const std::string& path) {
      const size_t slash = path.rfind('/');
      return slash == std::string::npos ? std::string() : path.substr(0, slash);
    };
    std::unordered_set<std::string> added;
    for (const Entry* e : addedDirs) added.insert(e->path);
    for (const Entry* top : addedDirs) {
      const std::string parent = parentOf(top->path);
      if ((!parent.empty() && added.count(parent)) || !plain(top->path)) continue;
      const std::string prefix = top->path + "/";
      const auto skipped = std::lower_bound(skippedIn.begin(), skippedIn.end(), top->path);
      if (skipped != skippedIn.end() &&
          (*skipped == top->path || skipped->compare(0, prefix.size(), prefix) == 0))
        continue;
      Entry key;
      key.path = prefix;
      std::vector<const Entry*> inside = {top};
      bool ok = true;
      for (auto it = std::lower_bound(after.begin(), after.end(), key, pathOrder);
           ok && it != after.end() && it->path.compare(0, prefix.size(), prefix) == 0; ++it) {
        ok = visible(it->path) && plain(it->path);
        inside.push_back(&*it);
      }
      if (!ok) continue;
      whole.insert(inside.begin(), inside.end());
      wholeByParent[DosUpper("::/" + (parent.empty() ? "" : parent + "/"))].push_back(tree_ + "/" +
                                                                                      top->path);
    }
  }
  for (const auto& [parent, hosts] : wholeByParent) {
    for (size_t k = 0; k < hosts.size(); k += 256) {
      std::vector<std::string> args = {"-i", volume, "-s", "-m"};
      args.insert(args.end(), hosts.begin() + static_cast<long>(k),
                  hosts.begin() + static_cast<long>(std::min(hosts.size(), k + 256)));
      args.push_back(parent);
      if (auto why = stopped()) return fail(*why);
      const ToolResult r = RunTool("mcopy", args);
      if (!r.Ok()) return fail("mcopy: " + r.Why());
    }
  }

  std::vector<std::string> dirs;
  for (const Entry* e : addedDirs)
    if (!whole.count(e)) dirs.push_back(upperDosPath(*e));
  if (auto why = run("mmd", {}, dirs)) return fail(*why);
  // One mcopy per directory for the files whose host name is their DOS name
  // (as the DOS layer makes them), one per file for the others.
  std::map<std::string, std::vector<std::string>> byDirectory;
  for (const Entry* e : written) {
    if (whole.count(e)) continue;
    const std::string target = upperDosPath(*e);
    const std::string host = tree_ + "/" + e->path;
    if (BaseName(e->path) == DosUpper(BaseName(e->path))) {
      byDirectory[target.substr(0, target.rfind('/') + 1)].push_back(host);
      continue;
    }
    if (auto why = stopped()) return fail(*why);
    const ToolResult r = RunTool("mcopy", {"-i", volume, "-m", "-o", "-D", "o", host, target});
    if (!r.Ok()) return fail("mcopy: " + r.Why());
  }
  for (const auto& [directory, hosts] : byDirectory) {
    for (size_t k = 0; k < hosts.size(); k += 256) {
      std::vector<std::string> args = {"-i", volume, "-m", "-o", "-D", "o"};
      args.insert(args.end(), hosts.begin() + static_cast<long>(k),
                  hosts.begin() + static_cast<long>(std::min(hosts.size(), k + 256)));
      args.push_back(directory);
      if (auto why = stopped()) return fail(*why);
      const ToolResult r = RunTool("mcopy", args);
      if (!r.Ok()) return fail("mcopy: " + r.Why());
    }
  }
  // Attributes as DOS gives them: archive on every file written, read-only,
  // hidden and system as the tree holds them.
  std::map<std::string, std::vector<std::string>> byFlags;
  const auto flagsOf = [&](const Entry& e) {
    const std::string host = tree_ + "/" + e.path;
    struct stat st {};
    lstat(host.c_str(), &st);
    char text[16] = {};
    const ssize_t n = getxattr(host.c_str(), "user.DOSATTRIB", text, sizeof text - 1);
    const int bits = n > 0 ? static_cast<int>(std::strtol(text, nullptr, 16)) : 0;
    std::string flags;
    if (!e.directory) flags += "+a ";
    if (!e.directory) flags += (st.st_mode & 0222) ? "-r " : "+r ";
    flags += (bits & 0x02) ? "+h " : "-h ";
    flags += (bits & 0x04) ? "+s" : "-s";
    return flags;
  };
  // mcopy gives a new file the archive bit alone.
  for (const Entry* e : written) {
    const std::string flags = flagsOf(*e);
    if (flags == "+a -r -h -s" && !std::binary_search(before.begin(), before.end(), *e, pathOrder))
      continue;
    byFlags[flags].push_back(upperDosPath(*e));
  }
  for (const Entry* e : addedDirs) {
    const std::string flags = flagsOf(*e);
    if (flags != "-h -s") byFlags[flags].push_back(upperDosPath(*e));
  }
  for (const Entry* e : restamped) byFlags[flagsOf(*e)].push_back(upperDosPath(*e));
  for (const auto& [flags, paths] : byFlags) {
    std::vector<std::string> head;
    std::istringstream words(flags);
    for (std::string w; words >> w;) head.push_back(w);
    if (auto why = run("mattrib", head, paths)) return fail(*why);
  }

  // The new image is the user's file as the old one was, and on the disk
  // before it takes the name: a power cut leaves one or the other whole.
  if (auto why = KeepOwnership(lockFd_, copy)) return fail(*why);
  if (auto why = SyncFile(copy)) return fail(*why);
  if (auto why = stopped()) return fail(*why);
  // The session on the image ends here, its private folder first: once the
  // copy is renamed over the image, the file system writes the copy out,
  // and the first file freed after that waits for it.
  Close();
  // The rename makes it all or nothing for any kill of this process.
  if (std::rename(copy.c_str(), image_.c_str()) != 0) {
    error = named +
            ": the session's changes could not be written (rename: " + std::strerror(errno) +
            "); the image is unchanged";
    unlink(copy.c_str());
    return false;
  }
  // The new image is this session's too until this process ends; the old
  // one is freed now, its time part of the session, so that a queue of
  // disks needs room for one copy only.
  if (const int held = open(image_.c_str(), O_RDWR | O_CLOEXEC); held >= 0) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    fcntl(held, F_OFD_SETLK, &lock);
    flock(held, LOCK_EX | LOCK_NB);
    close(lockFd_);
    lockFd_ = held;
  }
  // The new name on the disk before the session is reported done.
  if (auto why = SyncFolder(Parent(image_))) {
    error = named + ": the session's changes are in the image, but its folder could not be " +
            "written to the disk (" + *why + "); a power cut now could lose them";
    return false;
  }
  return true;
}

}  // namespace ql
