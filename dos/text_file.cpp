#include "dos/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/process.h"

namespace ql {
namespace {

constexpr int kEnd = -1;
constexpr size_t kBufferSize = 4096;

// The blanks of the C locale's isspace, without depending on the locale.
bool IsBlank(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool FolderWritable(const std::string& path) {
  return ::access(FolderOf(path).c_str(), W_OK | X_OK) == 0;
}

// Where a new version of a file is written before it takes the name:
// beside it, so the rename stays on one file system, under a name that is
// no DOS name, so DOS never sees it.
std::string NewVersionPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, start) + "." + path.substr(start) + ".new";
}

// One left there by a killed run is removed first.
int CreateFresh(const std::string& path) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
  int fd = OpenRetrying(path.c_str(), flags, 0666);
  if (fd < 0 && errno == EEXIST && ::unlink(path.c_str()) == 0)
    fd = OpenRetrying(path.c_str(), flags, 0666);
  return fd;
}

bool SyncRetrying(int fd) {
  // A file system that cannot sync (a pipe-like or special one) has nothing to lose.
  return RetryOnSignal([&] { return ::fsync(fd); }) == 0 || errno == EINVAL || errno == EROFS;
}

// Takes the name only while nothing has it.
bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without it: a hard link fails as well when the name is taken.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

// Every extended attribute of `from` onto `out`. Those of the user name
// space (the DOS attributes are one) must come along; others (security
// labels, ACLs) are kept where the file system allows.
bool CopyAttributes(const std::string& from, int out) {
  ssize_t size = ::listxattr(from.c_str(), nullptr, 0);
  if (size < 0) return errno == ENOTSUP;
  std::vector<char> names(static_cast<size_t>(size) + 1);
  size = ::listxattr(from.c_str(), names.data(), names.size());
  if (size < 0) return false;
  for (const char* name = names.data(); name < names.data() + size; name += std::strlen(name) + 1) {
    const bool needed = std::strncmp(name, "user.", 5) == 0;
    ssize_t length = ::getxattr(from.c_str(), name, nullptr, 0);
    std::vector<char> value(length > 0 ? static_cast<size_t>(length) : 1);
    if (length >= 0) length = ::getxattr(from.c_str(), name, value.data(), value.size());
    if (length < 0 || ::fsetxattr(out, name, value.data(), static_cast<size_t>(length), 0) != 0) {
      if (needed) return false;
    }
  }
  return true;
}

}  // namespace

struct TextFile::Impl {
  int fd = -1;
  Mode mode = Mode::Read;
  bool closed = false;

  // Read side. `atEnd` is the sticky end-of-file flag: once a read has met
  // the end, a 26 or an error, no later read goes back to the file.
  unsigned char in[kBufferSize];
  size_t inPos = 0;
  size_t inLen = 0;
  int pushedBack = kEnd;
  bool atEnd = false;

  // Write side. A file replaced whole (or new) gathers its bytes in
  // `pending` and is written out at Close; anything else is written through,
  // unbuffered. `lost` is sticky: once bytes failed to reach the file, every
  // later write and the close report it, and `error` keeps the first cause.
  enum class Target { Stream, Replace, New };
  Target target = Target::Stream;
  std::string path;  // the name the new file takes (Replace, New)
  std::string pending;
  bool lost = false;
  int error = 0;

  void Lose(int cause) {
    if (!lost) error = cause != 0 ? cause : EIO;
    lost = true;
  }

  bool Refill() {
    const ssize_t n = ReadRetrying(fd, in, sizeof in);
    if (n <= 0) return false;  // the end of the file, or an error that counts as the end
    inPos = 0;
    inLen = static_cast<size_t>(n);
    return true;
  }

  // One character in text mode, or kEnd.
  int Get() {
    if (pushedBack != kEnd) {
      const int c = pushedBack;
      pushedBack = kEnd;
      return c;
    }
    if (atEnd || mode != Mode::Read) return kEnd;
    for (;;) {
      if (inPos == inLen && !Refill()) break;
      const unsigned char c = in[inPos++];
      if (c == 13) continue;
      if (c == 26) break;
      return c;
    }
    atEnd = true;
    return kEnd;
  }

  // Gives back the character just read; like ungetc, nothing for kEnd.
  void Unget(int c) {
    if (c != kEnd) pushedBack = c;
  }

  // A new version that is the start of the old file is the old file cut
  // short: nothing to write, no room needed, no name changing hands, and
  // the cut is whole after a kill or a crash. (The install batch shown
  // with the menu is the first 142 bytes of every batch.) Only for a file
  // that has no other name; false, the old file as it was, for any other.
  bool CutOld(bool synced) {
    const int fd = OpenRetrying(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
              static_cast<size_t>(st.st_size) >= pending.size();
    if (ok) {
      std::string start(pending.size(), '\0');
      ok = ::pread(fd, start.data(), start.size(), 0) == static_cast<ssize_t>(start.size()) &&
           start == pending;
    }
    ok = ok && ::ftruncate(fd, static_cast<off_t>(pending.size())) == 0 &&
         (!synced || SyncRetrying(fd));
    ::close(fd);
    return ok;
  }

  // Writes `pending` to a new file beside `path` and gives it that name.
  // On any failure the new file is removed and `path` is left as it was.
  bool Commit(bool synced) {
    if (target == Target::Replace && CutOld(synced)) {
      pending.clear();
      return true;
    }
    const std::string fresh = NewVersionPath(path);
    int out = CreateFresh(fresh);
    if (out < 0) {
      Lose(errno);
      return false;
    }
    // A full disk, a file size limit, an I/O error fail the write.
    bool ok = WriteAll(out, pending) &&
              (target != Target::Replace || KeepOwnerAndAttributes(out)) &&
              // What replaces a file is on the disk before it takes its name.
              ((!synced && target != Target::Replace) || SyncRetrying(out));
    int cause = errno;
    if (::close(out) != 0 && ok && errno != EINTR) {
      ok = false;  // a write deferred until now
      cause = errno;
    }
    if (ok) {
      ok = target == Target::Replace ? ::rename(fresh.c_str(), path.c_str()) == 0
                                     : RenameNoReplace(fresh, path);
      cause = errno;
    }
    if (!ok) {
      ::unlink(fresh.c_str());
      Lose(cause);
      return false;
    }
    pending.clear();
    return true;
  }

  // The old file's owner, mode and extended attributes (its DOS attributes
  // among them) on the new one, so the rename changes nothing but the text.
  bool KeepOwnerAndAttributes(int out) const {
    struct stat old {};
    if (::stat(path.c_str(), &old) != 0) return false;
    // Only root may give a file away; anyone else keeps the file as theirs.
    if (::fchown(out, old.st_uid, old.st_gid) != 0 && errno != EPERM) return false;
    if (::fchmod(out, old.st_mode & 07777) != 0) return false;
    return CopyAttributes(path, out);
  }

  // Skips blanks; gives the first other character (or kEnd), already read.
  int SkipBlanks() {
    int c;
    do c = Get();
    while (IsBlank(c));
    return c;
  }

  int Scan(const char* format, va_list args) {
    int stored = 0;
    bool skipBlanks = false;
    // Reaching the end before the first conversion gives -1, as scanf does.
    auto inputEnded = [&] { return stored == 0 ? -1 : stored; };
    for (const char* f = format; *f != '\0';) {
      const unsigned char fc = static_cast<unsigned char>(*f++);
      if (IsBlank(fc)) {
        skipBlanks = true;
        continue;
      }
      if (fc != '%' || *f == '%') {
        // A literal character must match. Blanks before it are skipped after
        // a blank in the format; "%%" skips them always, as scanf does.
        const bool percent = fc == '%';
        if (percent) ++f;
        int c = Get();
        if (skipBlanks || percent) {
          while (IsBlank(c)) c = Get();
          skipBlanks = false;
        }
        if (c == kEnd) return inputEnded();
        if (c != fc) {
          Unget(c);
          return stored;
        }
        continue;
      }
      long width = 0;
      while (*f >= '0' && *f <= '9') {
        if (width < 1000000) width = width * 10 + (*f - '0');
        ++f;
      }
      if (*f != 's') return stored;  // not a conversion this reader offers
      ++f;
      char* target = va_arg(args, char*);
      skipBlanks = false;
      int c = SkipBlanks();
      if (c == kEnd) return inputEnded();
      // A width of 0 means none, as in scanf.
      long room = width > 0 ? width : -1;
      for (;;) {
        if (IsBlank(c)) {
          Unget(c);
          break;
        }
        *target++ = static_cast<char>(c);
        if (room > 0 && --room == 0) break;  // full: the next character stays unread
        c = Get();
        if (c == kEnd) break;
      }
      *target = '\0';
      ++stored;
    }
    if (skipBlanks) Unget(SkipBlanks());
    return stored;
  }
};

std::unique_ptr<TextFile> TextFile::Open(const std::string& hostPath, Mode mode) {
  auto impl = std::make_unique<Impl>();
  impl->mode = mode;
  if (mode == Mode::Write) {
    struct stat st {};
    if (::stat(hostPath.c_str(), &st) != 0) {
      if (errno != ENOENT) return nullptr;
      return OpenNew(hostPath);  // a dangling link is refused there
    }
    if (S_ISREG(st.st_mode)) {
      // The name replaced is the file's own: a link to it stays a link.
      // (A link among the folders leads to the same folder either way.)
      struct stat own {};
      std::filesystem::path real = hostPath;
      if (::lstat(hostPath.c_str(), &own) != 0 || S_ISLNK(own.st_mode)) {
        std::error_code ec;
        real = std::filesystem::canonical(hostPath, ec);
        if (ec) return nullptr;
      }
      // Refused as a writer of the old file itself would be.
      const int probe = OpenRetrying(real.c_str(), O_WRONLY | O_NONBLOCK);
      if (probe < 0) return nullptr;
      ::close(probe);
      if (!FolderWritable(real.string())) return nullptr;
      impl->target = Impl::Target::Replace;
      impl->path = real.string();
      return std::unique_ptr<TextFile>(new TextFile(std::move(impl)));
    }
  }
  // No O_CREAT: a name that is not a regular file (a device, a pipe) is
  // written as it is, and a folder is refused.
  const int fd = OpenRetrying(hostPath.c_str(), mode == Mode::Read ? O_RDONLY : O_WRONLY);
  if (fd < 0) return nullptr;
  impl->fd = fd;
  return std::unique_ptr<TextFile>(new TextFile(std::move(impl)));
}

std::unique_ptr<TextFile> TextFile::OpenNew(const std::string& hostPath) {
  struct stat st {};
  if (::lstat(hostPath.c_str(), &st) == 0 || errno != ENOENT) return nullptr;
  if (!FolderWritable(hostPath)) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->mode = Mode::Write;
  impl->target = Impl::Target::New;
  impl->path = hostPath;
  return std::unique_ptr<TextFile>(new TextFile(std::move(impl)));
}

TextFile::TextFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TextFile::~TextFile() {
  Close();
}

int TextFile::ReadFormatted(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = impl_->Scan(format, args);
  va_end(args);
  return result;
}

bool TextFile::ReadLine(char* buffer, int size) {
  if (size <= 0) return false;
  if (size == 1) {
    buffer[0] = '\0';
    return true;
  }
  int count = 0;
  while (count < size - 1) {
    const int c = impl_->Get();
    if (c == kEnd) break;
    buffer[count++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  if (count == 0) return false;
  buffer[count] = '\0';
  return true;
}

bool TextFile::AtEndOfFile() const {
  return impl_->atEnd;
}

int TextFile::WriteFormatted(const char* format, ...) {
  Impl& f = *impl_;
  if (f.closed || f.mode != Mode::Write) return -1;
  char small[512];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  std::string large;
  const char* text = small;
  if (length >= static_cast<int>(sizeof small)) {
    large.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(large.data(), large.size(), format, again);
    text = large.data();
  }
  va_end(again);
  if (length < 0) return -1;
  std::string bytes;
  bytes.reserve(static_cast<size_t>(length) + 16);
  for (int i = 0; i < length; ++i) {
    if (text[i] == '\n') bytes.push_back('\r');
    bytes.push_back(text[i]);
  }
  // After a loss nothing more is written, so no later text follows a gap.
  if (f.lost) return -1;
  if (f.target != Impl::Target::Stream) {
    f.pending += bytes;
  } else if (!WriteAll(f.fd, bytes)) {
    f.Lose(errno);
    return -1;
  }
  return length;
}

int TextFile::Close(Keeping keeping) {
  Impl& f = *impl_;
  if (f.closed) {
    if (!f.lost) return 0;
    errno = f.error;
    return -1;
  }
  f.closed = true;
  if (f.target != Impl::Target::Stream) {
    if (!f.lost) f.Commit(keeping == Keeping::Synced);
  } else if (::close(f.fd) != 0 && f.mode == Mode::Write && errno != EINTR) {
    // close() may report a write that was deferred; the descriptor is gone
    // either way, so it is not retried.
    f.Lose(errno);
  }
  f.fd = -1;
  if (!f.lost) return 0;
  errno = f.error;
  return -1;
}

}  // namespace ql
