#include "shell/archive_dos_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "dos/dos_name.h"
#include "dos/dos_path.h"
#include "host/process.h"
#include "shell/archive_listing.h"
#include "shell/archive_move_in.h"

namespace ql {

namespace {

// A rename costs about what copying this much of the archive does (23 µs
// against well over 1 GB/s here); a copy dearer than the renames it saves
// is not made.
constexpr std::uint64_t kBytesPerRename = 16 * 1024;

std::uint32_t Crc32(const unsigned char* data, std::size_t size) {
  static const std::array<std::uint32_t, 256> kTable = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    return table;
  }();
  std::uint32_t crc = 0xffffffff;
  for (std::size_t i = 0; i < size; ++i) crc = kTable[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
  return crc ^ 0xffffffff;
}

void UpperInPlace(unsigned char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    p[i] = static_cast<unsigned char>(DosUpper(static_cast<char>(p[i])));
}

// Whether the entry gets its name in upper case in the copy: stored plainly,
// every part of it a DOS name, DOS able to reach it below dosTarget (else
// the move-in skips it, naming it as stored), and not upper case already.
bool Renamed(const ArchiveEntry& entry, const std::string& dosTarget) {
  if (!entry.plain || DosUpper(entry.name) == entry.name) return false;
  const std::string unpacked = UnpackedName(entry.name);
  if (unpacked.empty()) return false;
  std::string dosPath = dosTarget;
  for (std::size_t from = 0; from <= unpacked.size();) {
    std::size_t end = unpacked.find('/', from);
    if (end == std::string::npos) end = unpacked.size();
    const std::string_view part = std::string_view(unpacked).substr(from, end - from);
    if (!IsValidDosName(part)) return false;
    dosPath = JoinDosPath(dosPath, DosUpper(part));
    from = end + 1;
  }
  return dosPath.size() <= kLongestDosPath;
}

// What the archive would come to: how many entries it renames, and
// whether two of its entries (renamed or not) come to one DOS name, other
// than as two spellings of a directory. Only an archive that renames
// something is looked at for that, through a hash of each file's DOS name
// (8 bytes an entry) and one of each directory's.
struct Survey {
  bool readable = false;
  bool clash = false;
  std::uint64_t renamed = 0;
  std::uint64_t entries = 0;
  std::uint64_t unpacked = 0;  // bytes
};

Survey SurveyArchive(ProgramKind kind, const std::string& archive, const std::string& dosTarget) {
  Survey survey;
  survey.readable = ForEachArchiveEntry(kind, archive, [&](const ArchiveEntry& entry) {
    if (Renamed(entry, dosTarget)) ++survey.renamed;
    ++survey.entries;
    survey.unpacked += entry.size;
  });
  if (!survey.readable || survey.renamed == 0) return survey;
  std::vector<std::uint64_t> files;
  files.reserve(static_cast<std::size_t>(survey.entries));
  std::unordered_set<std::uint64_t> folders;
  std::string lastParent;
  const std::hash<std::string_view> hash;
  survey.readable = ForEachArchiveEntry(kind, archive, [&](const ArchiveEntry& entry) {
    const std::string key = DosUpper(UnpackedName(entry.name));
    if (key.empty()) return;
    (entry.folder ? static_cast<void>(folders.insert(hash(key))) : files.push_back(hash(key)));
    const std::size_t slash = key.rfind('/');
    const std::string_view parent = std::string_view(key).substr(0, slash == key.npos ? 0 : slash);
    if (parent == lastParent) return;  // entries of one folder mostly come together
    lastParent = parent;
    for (std::size_t at = 0; (at = key.find('/', at)) != key.npos && at <= parent.size(); ++at)
      folders.insert(hash(std::string_view(key).substr(0, at)));
  });
  std::sort(files.begin(), files.end());
  survey.clash = std::adjacent_find(files.begin(), files.end()) != files.end() ||
                 std::any_of(folders.begin(), folders.end(), [&](std::uint64_t folder) {
                   return std::binary_search(files.begin(), files.end(), folder);
                 });
  return survey;
}

// The archive copied through a window that moves only forward, so that
// bytes still held can be changed before they are written.
class PatchedCopy {
 public:
  PatchedCopy(int in, int out) : in_(in), out_(out), buffer_(1 << 18) {}

  // The n bytes at offset, to change in place; nullptr when they were
  // written already, lie past the end, or reading or writing failed.
  unsigned char* At(std::uint64_t offset, std::size_t n) {
    if (failed_ || offset < start_ || n > buffer_.size()) return nullptr;
    while (offset + n > start_ + held_) {
      // Write what comes before offset, keep the rest and read on.
      const std::size_t keepFrom =
          static_cast<std::size_t>(std::min<std::uint64_t>(offset - start_, held_));
      if (!WriteAll(out_, buffer_.data(), keepFrom)) return Fail();
      std::copy(buffer_.begin() + keepFrom, buffer_.begin() + held_, buffer_.begin());
      start_ += keepFrom;
      held_ -= keepFrom;
      const ssize_t got = ReadRetrying(in_, buffer_.data() + held_, buffer_.size() - held_);
      if (got <= 0) return Fail();
      held_ += static_cast<std::size_t>(got);
    }
    return buffer_.data() + (offset - start_);
  }

  // The rest of the archive; false when something could not be copied.
  bool Finish() {
    if (failed_ || !WriteAll(out_, buffer_.data(), held_)) return false;
    for (;;) {
      const ssize_t got = ReadRetrying(in_, buffer_.data(), buffer_.size());
      if (got < 0) return false;
      if (got == 0) return true;
      if (!WriteAll(out_, buffer_.data(), static_cast<std::size_t>(got))) return false;
    }
  }

 private:
  unsigned char* Fail() {
    failed_ = true;
    return nullptr;
  }

  int in_;
  int out_;
  std::vector<unsigned char> buffer_;
  std::uint64_t start_ = 0;  // the archive's offset of buffer_[0]
  std::size_t held_ = 0;
  bool failed_ = false;
};

// ZIP: the local header's name (which must be the central directory's,
// with no second name beside it), then, once past every entry's data, the
// central directory's.
bool RenameZipEntries(PatchedCopy& copy, const std::string& archive, const std::string& dosTarget) {
  bool ok = true;
  const auto local = [&](const ArchiveEntry& entry) {
    if (!ok || !Renamed(entry, dosTarget)) return;
    const std::size_t n = entry.name.size();
    const unsigned char* header = copy.At(entry.headerAt, 30);
    if (!header || Le32(header) != 0x04034b50 || Le16(header + 26) != n) {
      ok = false;
      return;
    }
    const std::size_t extra = Le16(header + 28);
    unsigned char* name = copy.At(entry.headerAt + 30, n + extra);
    if (!name) {
      ok = false;
      return;
    }
    std::string stored(reinterpret_cast<const char*>(name), n);
    std::replace(stored.begin(), stored.end(), '\\', '/');
    for (std::size_t at = n; at + 4 <= n + extra; at += 4 + Le16(name + at + 2))
      if (Le16(name + at) == 0x7075) ok = false;
    if (stored != entry.name) ok = false;
    if (ok) UpperInPlace(name, n);
  };
  const auto central = [&](const ArchiveEntry& entry) {
    if (!ok || !Renamed(entry, dosTarget)) return;
    unsigned char* name = copy.At(entry.nameAt, entry.name.size());
    if (!name) ok = false;
    if (ok) UpperInPlace(name, entry.name.size());
  };
  return ForEachArchiveEntry(ProgramKind::Unzip, archive, local) && ok &&
         ForEachArchiveEntry(ProgramKind::Unzip, archive, central) && ok;
}

// ARJ: each header's name, and the CRC that closes the header.
bool RenameArjEntries(PatchedCopy& copy, const std::string& archive, const std::string& dosTarget) {
  bool ok = true;
  const bool read = ForEachArchiveEntry(ProgramKind::Arj, archive, [&](const ArchiveEntry& entry) {
    if (!ok || !Renamed(entry, dosTarget)) return;
    unsigned char* header = copy.At(entry.headerAt, entry.header.size());
    if (!header || std::memcmp(entry.header.data(), header, entry.header.size()) != 0) {
      ok = false;
      return;
    }
    const std::size_t size = Le16(header + 2);
    UpperInPlace(header + (entry.nameAt - entry.headerAt), entry.name.size());
    const std::uint32_t crc = Crc32(header + 4, size);
    for (int i = 0; i < 4; ++i) header[4 + size + i] = static_cast<unsigned char>(crc >> (8 * i));
  });
  return read && ok;
}

bool OnlyChars(const std::string& option, std::string_view allowed) {
  return option.size() > 1 && option[0] == '-' &&
         option.find_first_not_of(allowed, 1) == std::string::npos;
}

}  // namespace

bool NameCaseIsFree(ProgramKind kind, const ArchiverCall& call) {
  // Paths kept: without them, names that differ in their folders could
  // come to one (unzip -j, arj E).
  if (!call.members.empty() || (kind == ProgramKind::Arj && call.command != "X")) return false;
  for (const std::string& option : call.options) {
    if (kind == ProgramKind::Unzip) {
      // Overwriting, quiet, text, matching without case.
      if (!OnlyChars(option, "-aCnoqx")) return false;
    } else {
      // Only the answers to arj's questions.
      std::string lower = option;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower != "-y" && lower != "-y+" && lower != "-y-" && !lower.starts_with("-jy"))
        return false;
    }
  }
  return true;
}

bool WriteDosNamedCopy(ProgramKind kind, const std::string& archive, const std::string& copyPath,
                       const std::string& dosTarget) {
  const Survey survey = SurveyArchive(kind, archive, dosTarget);
  if (!survey.readable || survey.clash || survey.renamed == 0) return false;
  const int in = OpenRetrying(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st {};
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > survey.renamed * kBytesPerRename) {
    close(in);
    return false;
  }
  const int out = open(copyPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    close(in);
    return false;
  }
  // The copy must never be what fills the drive the entries go to: it is
  // made only where there is room for it beside all of them, a block
  // each at least (a file system that counts no inodes has no limit).
  struct statvfs fs {};
  const bool room =
      fstatvfs(out, &fs) == 0 && fs.f_frsize > 0 &&
      fs.f_bavail >= (static_cast<std::uint64_t>(st.st_size) + survey.unpacked) / fs.f_frsize +
                         survey.entries + 1 &&
      (fs.f_files == 0 || fs.f_favail > survey.entries + 1);
  if (!room) {
    close(in);
    close(out);
    unlink(copyPath.c_str());
    return false;
  }
  PatchedCopy copy(in, out);
  bool ok = kind == ProgramKind::Arj ? RenameArjEntries(copy, archive, dosTarget)
                                     : RenameZipEntries(copy, archive, dosTarget);
  ok = ok && copy.Finish();
  close(in);
  if (close(out) != 0) ok = false;
  if (!ok) unlink(copyPath.c_str());
  return ok;
}

}  // namespace ql
