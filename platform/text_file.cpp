#include "platform/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/process.h"

namespace ql {
namespace {

constexpr int kEnd = -1;
constexpr size_t kBufferSize = 4096;

// The blanks of the C locale's isspace, without depending on the locale.
bool IsBlank(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

struct TextFile::Impl {
  int fd = -1;
  Mode mode = Mode::Read;

  // Read side. `atEnd` is the sticky end-of-file flag: once a read has met
  // the end, a 26 or an error, no later read goes back to the file.
  unsigned char in[kBufferSize];
  size_t inPos = 0;
  size_t inLen = 0;
  int pushedBack = kEnd;
  bool atEnd = false;

  // Write side, unbuffered: each write reaches the file before it returns,
  // so its result says whether its own bytes were written. `lost` is
  // sticky: once bytes failed to reach the file, every later write and the
  // close report it.
  bool lost = false;
  // A regular file is rewritten in place rather than emptied at the open:
  // after every write it is cut where the writing ended. So it is never
  // empty: it holds its old contents until the first write, then what has
  // been written. A kill between a write and its cut leaves the new start
  // followed by the rest of the old contents.
  bool inPlace = false;
  off_t written = 0;
  // A new file is made unnamed and given its name once it holds its first
  // text, so no one ever finds it empty; empty when it has its name.
  std::string linkAs;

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

  bool WriteAll(const char* data, size_t size) {
    size_t done = 0;
    // false for a full disk, a file size limit, an I/O error
    bool ok = ql::WriteAll(fd, data, size, &done);
    written += static_cast<off_t>(done);
    ok = CutAtWritten() && ok;
    return Link() && ok;
  }

  // Gives an unnamed new file its name, never replacing an entry that
  // appeared there meanwhile.
  bool Link() {
    if (linkAs.empty()) return true;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, linkAs.c_str(), AT_SYMLINK_FOLLOW) != 0)
      return false;
    linkAs.clear();
    return true;
  }

  // Drops what an earlier version of the file held beyond the new text.
  bool CutAtWritten() {
    if (!inPlace) return true;
    return RetryOnSignal([&] { return ::ftruncate(fd, written); }) == 0;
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
  // No O_TRUNC: a regular file opened for writing is cut by its writes
  // (see Impl::inPlace); anything else (a device, a pipe) is written as is.
  const int flags = mode == Mode::Read ? O_RDONLY : O_WRONLY | O_CREAT;
  const int fd = OpenRetrying(hostPath.c_str(), flags, 0666);
  if (fd < 0) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->fd = fd;
  impl->mode = mode;
  struct stat st {};
  impl->inPlace = mode == Mode::Write && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  return std::unique_ptr<TextFile>(new TextFile(std::move(impl)));
}

std::unique_ptr<TextFile> TextFile::OpenNew(const std::string& hostPath) {
  struct stat st {};
  if (::lstat(hostPath.c_str(), &st) == 0 || errno != ENOENT) return nullptr;
  const size_t slash = hostPath.rfind('/');
  const std::string parent = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : hostPath.substr(0, slash);
  // The name is given through /proc/self/fd; without it, or on a file
  // system without unnamed files, the name comes first.
  int fd = -1;
  errno = EOPNOTSUPP;
  if (::access("/proc/self/fd", X_OK) == 0) {
    fd = OpenRetrying(parent.c_str(), O_TMPFILE | O_WRONLY, 0666);
  }
  std::string linkAs = hostPath;
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    linkAs.clear();
    fd = OpenRetrying(hostPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  }
  if (fd < 0) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->fd = fd;
  impl->mode = Mode::Write;
  impl->inPlace = true;
  impl->linkAs = std::move(linkAs);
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
  if (f.fd < 0 || f.mode != Mode::Write) return -1;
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
  if (!f.lost && !f.WriteAll(bytes.data(), bytes.size())) f.lost = true;
  return f.lost ? -1 : length;
}

int TextFile::Close() {
  Impl& f = *impl_;
  if (f.fd < 0) return f.lost ? -1 : 0;
  // A file opened for writing and never written is emptied now.
  if (f.mode == Mode::Write && (!f.CutAtWritten() || !f.Link())) f.lost = true;
  // close() may report a write that was deferred; the descriptor is gone
  // either way, so it is not retried.
  if (::close(f.fd) != 0 && f.mode == Mode::Write && errno != EINTR) f.lost = true;
  f.fd = -1;
  return f.lost ? -1 : 0;
}

}  // namespace ql
