#include "image/fat_image.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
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
#include <thread>

#include "dos/dos_name.h"
#include "host/held_signals.h"
#include "host/process.h"
#include "host/real_path.h"
#include "image/in_place_commit.h"
#include "image/mtools.h"
#include "image/open_holders.h"
#include "image/rollback_journal.h"

namespace ql {
namespace {

constexpr const char* kInfoHeader = "QLSETUP-IMAGE 1";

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

// Names made by a run: ".qlsetup-<image name>-<pid>" (and that plus ".new"
// from older builds).
// In the user's cache, where images of the same name from other folders
// meet, the name also carries a hash of the image's path.
std::string PrivatePrefix(const std::string& image, bool inCache) {
  std::string prefix = ".qlsetup-" + PathBaseName(image) + "-";
  if (inCache) prefix += PathHash(image) + "-";
  return prefix;
}

// Removes what killed runs left in dir under prefix (see PrivatePrefix).
void RemoveLeftovers(const std::string& dir, const std::string& prefix) {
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

// In a directory of a writable image's tree that is still to be read from
// the image; beside the tree, the log of what was read during the session
// and what the session met.
constexpr const char* kUnreadMark = ".qlunread";
constexpr const char* kUnfoldLog = "unfolded";
constexpr const char* kLongNames = "names";
constexpr const char* kFullFlag = "full";
constexpr const char* kUnreadableFlag = "unreadable";
// The most entries a tree has that room checks count by walking it.
constexpr unsigned long long kWalkedEntries = 256;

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

}  // namespace

std::unique_ptr<FatImage> FatImage::Open(const std::string& image, bool writable,
                                         std::string& error) {
  std::unique_ptr<FatImage> self(new FatImage());
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(image, ec);
  self->image_ = ec ? image : absolute.lexically_normal().string();
  self->writable_ = writable;
  self->lazy_ = writable;
  const std::string named = "the disk image " + image;
  if (self->image_.find("@@") != std::string::npos) {
    error = named + ": a name with \"@@\" cannot be handed to mtools";
    return nullptr;
  }
  if (!FindTool("mcopy") || !FindTool("mattrib") || !FindTool("mdir")) {
    error = named + ": mtools is not installed (Debian package mtools); it reads and writes images";
    return nullptr;
  }
  // A write-back that a kill or a power cut stopped is undone first, for
  // every program that opens the image; not under another program that
  // has it open (an emulator would go on with what it read).
  struct stat found {};
  if (!FoundJournals(self->image_).empty() && stat(self->image_.c_str(), &found) == 0) {
    for (const OpenHolder& other : OtherHolders(found.st_dev, found.st_ino)) {
      error = named + ": a write-back of it did not finish, and " + other.program + " (process " +
              std::to_string(other.pid) +
              ") has it open; end that program first, so that its old content can be put back";
      return nullptr;
    }
  }
  if (auto why = RollBackUnfinished(self->image_)) {
    error = named + ": " + *why;
    return nullptr;
  }
  if (!self->Lock(named, error)) return nullptr;
  struct stat held {};
  fstat(self->lockFd_, &held);
  // A program that holds a destination open takes no lock (an emulator
  // that mounted it): its writes and the session's would meet.
  // (A source is read whole at once, and only read.)
  for (const OpenHolder& other :
       writable ? OtherHolders(held.st_dev, held.st_ino) : std::vector<OpenHolder>()) {
    error = named + ": in use by " + other.program + " (process " + std::to_string(other.pid) +
            "), which has it open" + (other.writing ? " for writing" : "") +
            "; end that program first";
    return nullptr;
  }
  if (!self->FindVolume(named, error) || !self->MakePrivateFolder(named, error) ||
      !self->Unpack(error))
    return nullptr;
  return self;
}

// Locked before anything is read, and checked to be still the image named
// (another program may have renamed a file over it meanwhile).
bool FatImage::Lock(const std::string& named, std::string& error) {
  const std::string& path = image_;
  for (int attempt = 0;; ++attempt) {
    const int fd = open(path.c_str(), (writable_ ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
      const int why = errno;
      if (writable_ && (why == EACCES || why == EROFS || why == EPERM))
        error = named + ": it is read-only, so it cannot be written as a destination";
      else
        error = named + ": cannot be read (" + std::strerror(why) + ")";
      return false;
    }
    struct stat bits {};
    if (writable_ && fstat(fd, &bits) == 0 && (bits.st_mode & 0222) == 0) {
      close(fd);  // no write bit: read-only, for root too, as on a folder drive
      error = named + ": it is read-only, so it cannot be written as a destination";
      return false;
    }
    struct flock lock {};
    lock.l_type = writable_ ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0 ||
        flock(fd, (writable_ ? LOCK_EX : LOCK_SH) | LOCK_NB)) {
      close(fd);
      error = named + ": in use by another session or program (it holds a lock on it)";
      return false;
    }
    struct stat held {
    }, now{};
    if (fstat(fd, &held) == 0 && stat(path.c_str(), &now) == 0 && held.st_ino == now.st_ino &&
        held.st_dev == now.st_dev) {
      lockFd_ = fd;
      return true;
    }
    close(fd);
    if (attempt == 3) {
      error = named + ": it keeps being replaced";
      return false;
    }
  }
}

bool FatImage::FindVolume(const std::string& named, std::string& error) {
  std::string why;
  const std::optional<unsigned long long> offset = FindFatVolume(lockFd_, room_, why);
  if (!offset) {
    error = named + why;
    return false;
  }
  volume_ = image_ + (*offset ? "@@" + std::to_string(*offset) : "");
  return true;
}

// The private folder beside the image, else in the user's cache.
bool FatImage::MakePrivateFolder(const std::string& named, std::string& error) {
  const std::string& path = image_;
  std::string home = PathParent(path);
  const bool inCache = access(home.c_str(), W_OK) != 0;
  if (inCache) {
    home = UserCacheFolder();
    std::error_code ec;
    std::filesystem::create_directories(home, ec);
  }
  RemoveLeftovers(home, PrivatePrefix(path, inCache));
  if (writable_) RemoveLeftovers(PathParent(path), PrivatePrefix(path, false));
  folder_ = home + "/" + PrivatePrefix(path, inCache) + std::to_string(getpid());
  RemoveTree(folder_);
  tree_ = folder_ + "/tree";
  info_ = folder_ + "/info";
  if (mkdir(folder_.c_str(), 0700) != 0 || mkdir(tree_.c_str(), 0755) != 0) {
    error =
        named + ": cannot make its private folder " + folder_ + " (" + std::strerror(errno) + ")";
    return false;
  }
  owner_ = true;
  realTree_ = RealPath(tree_).value_or(tree_);
  return true;
}

bool FatImage::Unpack(std::string& error) {
  const std::string named = "the disk image " + image_;
  // The label, the free space and the attributes, and the root of a
  // writable image (read a directory at a time) or the whole tree of a small
  // one, all read at once; a big source image's tree is read afterwards by
  // several mcopy at once, split at its top-level entries.
  struct stat st {};
  const bool small = stat(image_.c_str(), &st) == 0 && st.st_size <= (8LL << 20);
  const ToolCall listing = {"mdir", {"-i", volume_, "-a", "::/"}};
  const auto isListing = [&listing](const ToolCall& c) {
    return c.name == listing.name && c.args == listing.args;
  };
  std::vector<ToolCall> calls = {listing};
  if (lazy_) {
    // The root's own listing is the volume's: one mdir fewer.
    calls = UnfoldCalls(volume_, "", tree_);
    if (std::none_of(calls.begin(), calls.end(), isListing)) calls.push_back(listing);
  } else {
    calls.push_back({"mattrib", {"-i", volume_, "-/", "::/"}});
    if (small) calls.push_back({"mcopy", {"-i", volume_, "-s", "-m", "-n", "::/*", tree_ + "/"}});
  }
  const std::vector<ToolResult> read = RunTools(calls);
  const ToolResult& listed = read[static_cast<size_t>(
      std::find_if(calls.begin(), calls.end(), isListing) - calls.begin())];
  if (!listed.Ok()) {
    error = named + ": cannot be read (mtools: " + listed.Why() + ")";
    return false;
  }
  const VolumeListing volume = ParseVolumeListing(listed.out);
  label_ = volume.label;
  empty_ = volume.empty;
  if (volume.freeBytes) room_.freeClusters = *volume.freeBytes / room_.clusterBytes;
  if (empty_) return Finish(error);
  if (!lazy_) return UnpackWhole(named, read, small, error);
  std::string why = read[0].Ok() ? "" : "mtools: " + read[0].Why();
  if (why.empty() && TakeDirectory(tree_, "", &read[0], false, why)) return Finish(error);
  error = named + ": cannot be read (" + why + ")";
  return false;
}

// A source image, read whole: read holds the volume listing, the
// attributes of every entry and, for a small image, its files copied.
bool FatImage::UnpackWhole(const std::string& named, const std::vector<ToolResult>& read,
                           bool small, std::string& error) {
  const ToolResult& listing = read[1];
  // mattrib fails on a volume that holds directories but no file, after
  // listing them all.
  const bool listed =
      listing.Ok() || (listing.started && listing.exitCode == 1 &&
                       listing.err.find("File \"::/\" not found") != std::string::npos);
  if (!listed) {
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
    for (const ToolResult& r : RunTools(copies)) {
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

bool FatImage::TakeDirectory(const std::string& dir, const std::string& rel, const ToolResult* read,
                             bool logged, std::string& why) const {
  std::vector<std::pair<std::string, bool>> entries = ParseNames(read[0].out, rel);
  const bool files =
      std::any_of(entries.begin(), entries.end(), [](const auto& entry) { return !entry.second; });
  if (files && !read[2].Ok()) {
    why = "mcopy could not copy the files of " + ImagePath(rel.empty() ? rel : rel + "/");
    return false;
  }
  // A long name DOS cannot see is held under the short name DOS knows it
  // by; the image keeps the long one (see Commit).
  std::map<std::string, std::string> hostName;  // long name -> short name
  for (auto& [name, alias] : ParseLongNames(read[3].out))
    if (!IsValidDosName(name) && IsValidDosName(alias)) hostName[name] = alias;
  if (!NameByShortNames(dir, rel, hostName, entries, why)) return false;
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
  for (const Marked& m : ParseAttributes(read[1].out)) {
    const size_t slash = m.path.rfind('/');
    const std::string parent = slash == std::string::npos ? "" : m.path.substr(0, slash);
    if (m.bits == 0 || parent != rel) continue;
    std::string name = m.path.substr(slash + 1);
    if (const auto alias = hostName.find(name); alias != hostName.end()) name = alias->second;
    if (!ApplyBits(dir + "/" + name, m.bits)) {
      why = "its hidden and system files cannot be kept hidden in " + folder_ +
            " (the file system there holds no user extended attributes)";
      return false;
    }
  }
  return !logged || LogDirectory(dir, rel, entries, why);
}

// Renames what mcopy wrote under a long name to its short name, and notes
// the long name beside the tree ("names": a tree path, a tab, the name).
bool FatImage::NameByShortNames(const std::string& dir, const std::string& rel,
                                const std::map<std::string, std::string>& hostName,
                                std::vector<std::pair<std::string, bool>>& entries,
                                std::string& why) const {
  std::string text;
  for (auto& [name, directory] : entries) {
    const auto alias = hostName.find(name);
    if (alias == hostName.end()) continue;
    if (!directory &&
        std::rename((dir + "/" + name).c_str(), (dir + "/" + alias->second).c_str()) != 0) {
      why = "cannot name " + dir + "/" + name + " by its short name: " + std::strerror(errno);
      return false;
    }
    text += (rel.empty() ? alias->second : rel + "/" + alias->second) + "\t" + name + "\n";
    name = alias->second;
  }
  if (text.empty()) return true;
  const int fd =
      open((folder_ + "/" + kLongNames).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const bool written = fd >= 0 && WriteAll(fd, text);
  if (fd >= 0) close(fd);
  if (!written) why = "cannot note its long names in " + folder_;
  return written;
}

std::map<std::string, std::string> FatImage::LongNames() const {
  std::map<std::string, std::string> out;
  std::ifstream in(folder_ + "/" + kLongNames, std::ios::binary);
  for (std::string line; std::getline(in, line);)
    if (const size_t tab = line.find('\t'); tab != std::string::npos)
      out[line.substr(0, tab)] = line.substr(tab + 1);
  return out;
}

// What the image held in a directory read during the session counts as the
// image's, not as the session's: the room it takes in the tree's count, and
// the entries as the write-back's starting point.
bool FatImage::LogDirectory(const std::string& dir, const std::string& rel,
                            const std::vector<std::pair<std::string, bool>>& entries,
                            std::string& why) const {
  Usage usage;
  MeasureDirectory(dir, false, room_, usage);
  const unsigned long long emptyDirectory = EmptyDirectoryClusters(room_);
  std::string text;
  for (const auto& entry : entries) {
    const std::string& name = entry.first;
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
  if (why.empty() && TakeDirectory(dir, rel, read.data(), true, why)) {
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

FatTree FatImage::LoggedEntries() const {
  FatTree out;
  if (!lazy_) return out;
  std::ifstream in(folder_ + "/" + kUnfoldLog, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, 2, "e ") != 0) continue;
    std::istringstream fields(line.substr(2));
    std::string kind;
    TreeEntry e;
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
  snapshot_ = ReadTree(tree_);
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
  self->folder_ = PathParent(infoFile);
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
  self->realTree_ = RealPath(self->tree_).value_or(self->tree_);
  return self;
}

FatImage::~FatImage() {
  Close();
  if (lockFd_ >= 0) close(lockFd_);
}

void FatImage::Close() {
  tally_.reset();  // no reports of the tree's removal
  if (owner_ && !folder_.empty()) RemoveTree(folder_);
  unfolded_.clear();
  lazy_ = false;  // nothing more to read into it
}

Usage FatImage::Used() const {
  // A small tree is counted by walking it (following it costs a watch on
  // each directory, and their removal at the end); a big one is followed
  // from the check that finds it big.
  if (!tally_) {
    const Usage walked = Measure(tree_, room_);
    if (walked.entries <= kWalkedEntries) return walked;
    tally_ = std::make_unique<FatTally>(tree_, room_);
  }
  tally_->CatchUp();
  return tally_->Ok() ? tally_->Now() : Measure(tree_, room_);
}

Usage FatImage::Recount() const {
  return Measure(tree_, room_);
}

bool FatImage::HasRoomFor(const std::string& hostPath, unsigned long long size,
                          bool directory) const {
  const Usage now = Used();
  if (Fits(UsageWith(now, room_, tree_, tally_.get(), hostPath, size, directory))) return true;
  // Remembered beside the tree, for every program of the session: a session
  // that met a full disk has failed and is never written back.
  Remember(kFullFlag);
  return false;
}

unsigned long long FatImage::FreeBytes() const {
  const long long grown = static_cast<long long>(Used().clusters) -
                          static_cast<long long>(room_.baseClusters + UnfoldedClusters());
  const long long free = static_cast<long long>(room_.freeClusters) - grown;
  return free > 0 ? static_cast<unsigned long long>(free) * room_.clusterBytes : 0;
}

bool FatImage::MetFullDisk() const {
  return Remembered(kFullFlag);
}

bool FatImage::Fits(const Usage& usage) const {
  return FitsOn(room_, usage, UnfoldedClusters(), !label_.empty());
}

FatTree FatImage::ImageTree() const {
  FatTree tree = snapshot_;
  if (!lazy_) return tree;
  FatTree logged = LoggedEntries();
  tree.insert(tree.end(), std::make_move_iterator(logged.begin()),
              std::make_move_iterator(logged.end()));
  const auto pathOrder = [](const TreeEntry& a, const TreeEntry& b) { return a.path < b.path; };
  std::stable_sort(tree.begin(), tree.end(), pathOrder);
  tree.erase(std::unique(tree.begin(), tree.end(),
                         [](const TreeEntry& a, const TreeEntry& b) { return a.path == b.path; }),
             tree.end());
  return tree;
}

bool FatImage::SameAsImage(const TreeEntry& entry) const {
  const ToolResult held = RunTool("mtype", {"-i", volume_, ImagePath(entry.path)});
  if (!held.Ok()) return false;
  std::ifstream in(tree_ + "/" + entry.path, std::ios::binary);
  const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return now == held.out;
}

bool FatImage::Commit(std::string& error) {
  if (!owner_ || !writable_) return true;
  const std::string named = "the disk image " + image_;
  if (Remembered(kUnreadableFlag)) {
    error = named + ": a directory of it could not be read during the session, so the image " +
            "is unchanged";
    return false;
  }
  // What was read from the image during the session is the image's.
  FatTree before = ImageTree();
  FatTree after = ReadTree(tree_);
  // What DOS sees under a short name keeps its long name on the image.
  const std::map<std::string, std::string> longNames = LongNames();
  for (TreeEntry& e : before)
    if (const auto name = longNames.find(e.path); name != longNames.end())
      e.imageName = name->second;
  KeepImageNames(before, after);
  // A file written again with the same bytes and attributes is unchanged.
  KeepUnchanged(before, after, [this](const TreeEntry& e) { return SameAsImage(e); });
  const CommitPlan plan = Plan(before, after);
  if (plan.empty()) {
    Close();
    return true;
  }
  if (!Fits(Measure(tree_, room_)) || MetFullDisk()) {
    error = named + ": disk full; the session's files did not fit, so the image is unchanged";
    return false;
  }
  // A termination held meanwhile (HeldTerminations) stops the write-back
  // and leaves the image as it was: before the journal is written, or by
  // putting back what was written of it.
  const auto stopped = [&]() -> std::optional<std::string> {
    if (const int sig = PendingTermination())
      return std::string("interrupted by SIG") + sigabbrev_np(sig);
    return std::nullopt;
  };
  tally_.reset();  // no reports of the work file
  // Once mcopy has read the tree, a thread removes it while the image is
  // written (each removal can wait for the device's discard).
  std::thread aside;
  bool unchanged = true;
  const std::optional<std::string> why =
      CommitInPlace(lockFd_, image_, folder_ + "/writeback.img", plan, tree_, stopped, unchanged,
                    [&] { aside = QuietThread([this] { RemoveTree(tree_); }); });
  if (aside.joinable()) aside.join();
  // The session on the image ends here.
  Close();
  if (!why) return true;
  error = named + ": the session's changes could not be written (" + *why + ")";
  if (unchanged) error += "; the image is unchanged";
  return false;
}

}  // namespace ql
