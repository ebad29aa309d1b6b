#include "shell/archive_listing.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "host/process.h"

namespace ql {

namespace {

// Reads a file at any offset, through a window, so that a big directory
// costs no more memory than the window.
class FileReader {
 public:
  explicit FileReader(const std::string& path) : fd_(OpenRetrying(path.c_str(), O_RDONLY)) {
    if (fd_ >= 0) size_ = static_cast<std::uint64_t>(lseek(fd_, 0, SEEK_END));
  }
  ~FileReader() {
    if (fd_ >= 0) close(fd_);
  }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  bool ok() const { return fd_ >= 0; }
  std::uint64_t size() const { return size_; }

  // n bytes at offset, or nullptr past the end.
  const unsigned char* At(std::uint64_t offset, std::size_t n) {
    if (offset > size_ || n > size_ - offset) return nullptr;
    if (offset < start_ || offset + n > start_ + window_.size()) {
      constexpr std::size_t kWindow = 1 << 16;
      window_.resize(std::max(n, kWindow));
      const ssize_t got = pread(fd_, window_.data(), window_.size(), static_cast<off_t>(offset));
      if (got < static_cast<ssize_t>(n)) {
        window_.clear();
        return nullptr;
      }
      window_.resize(static_cast<std::size_t>(got));
      start_ = offset;
    }
    return window_.data() + (offset - start_);
  }

 private:
  int fd_;
  std::uint64_t size_ = 0;
  std::uint64_t start_ = 0;
  std::vector<unsigned char> window_;
};

std::uint64_t Le64(const unsigned char* p) {
  return Le32(p) | static_cast<std::uint64_t>(Le32(p + 4)) << 32;
}

// Whether a ZIP extra field holds Info-ZIP's Unicode path, a second name.
bool HasUnicodePath(const unsigned char* extra, std::size_t size) {
  for (std::size_t at = 0; at + 4 <= size; at += 4 + Le16(extra + at + 2))
    if (Le16(extra + at) == 0x7075) return true;
  return false;
}

std::string StoredName(const unsigned char* p, std::size_t n) {
  std::string name(reinterpret_cast<const char*>(p), n);
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// The central directory, found through its end record.
bool ZipEntries(FileReader& file, const std::function<void(const ArchiveEntry&)>& each) {
  constexpr std::size_t kEnd = 22;
  if (file.size() < kEnd) return false;
  // The end record is the last thing, but for a comment of up to 64 KiB.
  const std::uint64_t from = file.size() > kEnd + 0xffff ? file.size() - kEnd - 0xffff : 0;
  const std::size_t span = static_cast<std::size_t>(file.size() - from);
  const unsigned char* tail = file.At(from, span);
  if (!tail) return false;
  std::uint64_t end = UINT64_MAX;
  for (std::size_t i = span - kEnd + 1; i-- > 0;)
    if (Le32(tail + i) == 0x06054b50) {
      end = from + i;
      break;
    }
  if (end == UINT64_MAX) return false;
  const unsigned char* record = file.At(end, kEnd);
  std::uint64_t entries = Le16(record + 10);
  std::uint64_t at = Le32(record + 16);
  // On one disk.
  bool plainArchive = Le16(record + 4) == 0 && Le16(record + 6) == 0 && Le16(record + 8) == entries;
  // More than 65,535 entries, or a directory past 4 GiB: the ZIP64 record,
  // found through its locator just before the end record, has the counts.
  constexpr std::size_t kLocator = 20, kRecord64 = 56;
  const unsigned char* locator = end >= kLocator ? file.At(end - kLocator, kLocator) : nullptr;
  if (locator && Le32(locator) == 0x07064b50) {
    const bool oneDisk = Le32(locator + 4) == 0 && Le32(locator + 16) == 1;
    const unsigned char* record64 = file.At(Le64(locator + 8), kRecord64);  // moves the window
    if (!record64 || Le32(record64) != 0x06064b50) return false;
    entries = Le64(record64 + 32);
    at = Le64(record64 + 48);
    plainArchive = oneDisk && Le32(record64 + 16) == 0 && Le32(record64 + 20) == 0 &&
                   Le64(record64 + 24) == entries;
  } else if (entries == 0xffff || at == 0xffffffff) {
    plainArchive = false;  // a ZIP64 field without its record
  }
  for (std::uint64_t i = 0; i < entries; ++i) {
    const unsigned char* fixed = file.At(at, 46);
    if (!fixed || Le32(fixed) != 0x02014b50) return false;
    const std::size_t nameSize = Le16(fixed + 28);
    const std::size_t extraSize = Le16(fixed + 30);
    const std::size_t extra = extraSize + std::size_t{Le16(fixed + 32)};
    // The whole record at once: a second look could move the window under
    // the first.
    const unsigned char* header = file.At(at, 46 + nameSize + extraSize);
    if (!header) return false;
    const unsigned madeBy = header[5];
    const unsigned flags = Le16(header + 8);
    const unsigned disk = Le16(header + 34);
    const std::uint32_t attributes = Le32(header + 38);
    const std::uint32_t local = Le32(header + 42);
    const unsigned char* name = header + 46;
    ArchiveEntry entry;
    entry.name = StoredName(name, nameSize);
    // MS-DOS, OS/2 HPFS, NTFS, VFAT keep DOS's attribute byte.
    if (madeBy == 0 || madeBy == 6 || madeBy == 11 || madeBy == 14)
      entry.dosAttributes = static_cast<int>(attributes & 0xff);
    entry.folder = (!entry.name.empty() && entry.name.back() == '/') ||
                   (entry.dosAttributes >= 0 && (entry.dosAttributes & 0x10));
    entry.size = Le32(header + 24);
    // unzip gives the kept mode to entries made on Unix only (not even on
    // OS X, whose entries get DOS's read-only bit).
    if (madeBy == 3) entry.unixMode = static_cast<int>(attributes >> 16 & 07777);
    entry.nameAt = at + 46;
    entry.headerAt = local;
    const std::uint32_t type = attributes >> 16 & 0170000;  // the host's mode, where kept
    // A "\" separates parts only in a name made on DOS; elsewhere unzip
    // keeps it in the name.
    const bool backslash = madeBy != 0 && std::find(name, name + nameSize, '\\') != name + nameSize;
    entry.plain = plainArchive && !(flags & 0x2000) && disk == 0 && local != 0xffffffff &&
                  (type == 0 || type == 0100000 || type == 0040000) &&
                  !HasUnicodePath(name + nameSize, extraSize) && !backslash;
    each(entry);
    at += 46 + nameSize + extra;
  }
  return true;
}

// The headers one after the other, each followed by its entry's data.
bool ArjEntries(FileReader& file, const std::function<void(const ArchiveEntry&)>& each) {
  std::uint64_t at = 0;
  bool first = true;  // the archive's own header
  bool plainArchive = false;
  std::string stored;  // the entry's header, kept while the window moves on
  for (;;) {
    const unsigned char* id = file.At(at, 4);
    if (!id || id[0] != 0x60 || id[1] != 0xea) return false;
    const std::size_t size = Le16(id + 2);
    if (size == 0) return !first;
    const unsigned char* whole = file.At(at, 4 + size + 4);
    if (!whole || size < 30 || whole[4] > size) return false;
    stored.assign(reinterpret_cast<const char*>(whole), 4 + size + 4);
    const unsigned char* header = reinterpret_cast<const unsigned char*>(stored.data()) + 4;
    const std::size_t firstSize = header[0];
    const unsigned hostOs = header[3];
    const unsigned flags = header[4];
    const unsigned type = header[6];
    const std::uint32_t packed = Le32(header + 12);
    const unsigned mode = Le16(header + 26);
    const unsigned char* name = header + firstSize;
    const std::size_t nameSize =
        std::find(name, header + size, 0) - name;  // NUL-terminated within the header
    std::uint64_t next = at + 4 + size + 4;
    // Extended headers: a size, its bytes and their CRC, until a size 0.
    bool extended = false;
    for (;;) {
      const unsigned char* ext = file.At(next, 2);
      if (!ext) return false;
      next += 2;
      if (Le16(ext) == 0) break;
      extended = true;
      next += Le16(ext) + 4;
    }
    if (first) {
      // Not sealed, not protected, not one volume of several.
      plainArchive = !(flags & 0x4e);
    } else {
      ArchiveEntry entry;
      entry.name = StoredName(name, nameSize);
      entry.folder = type == 3;
      // MS-DOS, OS/2, Windows 95 and NT keep DOS's attribute byte.
      if (hostOs == 0 || hostOs == 5 || hostOs == 10 || hostOs == 11)
        entry.dosAttributes = static_cast<int>(mode & 0xff);
      entry.size = Le32(header + 16);
      if (hostOs == 2) entry.unixMode = static_cast<int>(mode & 07777);
      entry.nameAt = at + 4 + firstSize;
      entry.headerAt = at;
      entry.header = stored;
      // A binary or text file or a directory, whole in this volume; an
      // extended header may keep a link's target or another name. arj
      // keeps a "\" in the name it unpacks.
      entry.plain = plainArchive && !(flags & 0x0c) && (type == 0 || type == 1 || type == 3) &&
                    !extended && std::find(name, name + nameSize, '\\') == name + nameSize;
      each(entry);
      next += packed;
    }
    first = false;
    at = next;
  }
}

}  // namespace

std::string UnpackedName(const std::string& stored) {
  std::string out;
  std::size_t from = 0;
  while (from <= stored.size()) {
    std::size_t end = stored.find('/', from);
    if (end == std::string::npos) end = stored.size();
    const std::string_view part = std::string_view(stored).substr(from, end - from);
    if (!part.empty() && part != "." && part != "..") {
      if (!out.empty()) out += '/';
      out += part;
    }
    from = end + 1;
  }
  return out;
}

bool ForEachArchiveEntry(ProgramKind kind, const std::string& hostPath,
                         const std::function<void(const ArchiveEntry&)>& each) {
  FileReader file(hostPath);
  if (!file.ok()) return false;
  return kind == ProgramKind::Arj ? ArjEntries(file, each) : ZipEntries(file, each);
}

}  // namespace ql
