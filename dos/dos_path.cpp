#include "dos/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "dos/dos_machine.h"
#include "dos/dos_name.h"
#include "host/real_path.h"

namespace ql {
namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

std::string JoinHost(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

// The entry named hostName in directory, when DOS may see it; known: what
// lstat just said of it, when it was asked already.
std::optional<HostEntry> Inspect(const std::string& root, const std::string& directory,
                                 const std::string& hostName, const struct stat* known = nullptr) {
  HostEntry entry;
  entry.hostName = hostName;
  entry.dosName = DosUpper(hostName);
  entry.path = JoinHost(directory, hostName);
  struct stat st {};
  if (known)
    st = *known;
  else if (lstat(entry.path.c_str(), &st) != 0)
    return std::nullopt;
  entry.realPath = entry.path;
  if (S_ISLNK(st.st_mode)) {
    const std::optional<std::string> real = RealPath(entry.path);
    if (!real || !IsUnderHostRoot(root, *real)) return std::nullopt;
    if (stat(real->c_str(), &st) != 0) return std::nullopt;
    entry.realPath = *real;
  }
  if (S_ISDIR(st.st_mode)) {
    entry.isDirectory = true;
    entry.attributes = kAttrDirectory;
  } else if (S_ISREG(st.st_mode)) {
    entry.attributes = kAttrArchive;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) entry.attributes |= kAttrReadOnly;
    entry.size = static_cast<unsigned long long>(st.st_size);
  } else {
    return std::nullopt;
  }
  // A file has the archive bit unless its DOSATTRIB, when there is one,
  // says otherwise (Samba's reading of it).
  if (const std::optional<int> stored = StoredDosAttributes(entry.realPath))
    entry.attributes =
        (entry.attributes & ~kAttrArchive) |
        (*stored & (kAttrHidden | kAttrSystem | (entry.isDirectory ? 0 : kAttrArchive)));
  entry.modified = st.st_mtime;
  return entry;
}

template <typename Visit>
void ForEachHostName(const std::string& directory, Visit visit) {
  DIR* dir = opendir(directory.c_str());
  if (!dir) return;
  while (const dirent* d = readdir(dir)) visit(std::string(d->d_name));
  closedir(dir);
}

}  // namespace

std::optional<ParsedDosPath> ParseDosPath(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  ParsedDosPath parsed;
  if (path.size() >= 2 && path[1] == ':') {
    const char letter = DosUpper(path.substr(0, 1))[0];
    if (letter < 'A' || letter > 'Z') return std::nullopt;
    parsed.drive = letter - 'A';
    path.remove_prefix(2);
  }
  parsed.absolute = !path.empty() && IsSeparator(path.front());
  parsed.trailingSeparator = !path.empty() && IsSeparator(path.back());
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    if (end > start) parsed.parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parsed;
}

std::optional<std::vector<std::string>> ApplyDosParts(std::vector<std::string> directory,
                                                      const std::vector<std::string>& parts) {
  for (const std::string& part : parts) {
    if (part == ".") continue;
    if (part == "..") {
      if (!directory.empty()) directory.pop_back();  // at the root, ".." is the root
      continue;
    }
    std::optional<std::string> name = NormalizeDosName(part);
    if (!name) return std::nullopt;
    directory.push_back(std::move(*name));
  }
  return directory;
}

DosPathParts SplitDosPath(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/:");
  if (cut == std::string_view::npos) return {"", std::string(path)};
  return {std::string(path.substr(0, cut + 1)), std::string(path.substr(cut + 1))};
}

std::string JoinDosPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '\\' && out.back() != '/' && out.back() != ':') out += '\\';
  out += name;
  return out;
}

std::string JoinDosParts(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += '\\';
    out += part;
  }
  return out;
}

bool IsUnderHostRoot(const std::string& root, const std::string& path) {
  if (root == "/") return !path.empty() && path.front() == '/';
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

std::optional<HostEntry> LookUpDosName(const std::string& root, const std::string& directory,
                                       std::string_view dosName) {
  const std::string upper = DosUpper(dosName);
  if (!IsValidDosName(upper)) return std::nullopt;
  // The all-upper-case spelling sorts before every other case variant, so when
  // it exists it is the one DOS sees and no listing is needed.
  struct stat st {};
  if (lstat(JoinHost(directory, upper).c_str(), &st) == 0)
    return Inspect(root, directory, upper, &st);
  std::optional<std::string> first;
  ForEachHostName(directory, [&](const std::string& name) {
    if (name.size() == upper.size() && IsValidDosName(name) && DosUpper(name) == upper &&
        (!first || name < *first))
      first = name;
  });
  if (!first) return std::nullopt;
  return Inspect(root, directory, *first);
}

DosNameIndex::DosNameIndex(std::string root, std::string directory, bool fresh)
    : root_(std::move(root)), directory_(std::move(directory)), read_(fresh) {}

std::optional<HostEntry> DosNameIndex::LookUp(std::string_view dosName, bool* taken) {
  if (taken) *taken = false;
  const std::string upper = DosUpper(dosName);
  if (!IsValidDosName(upper)) return std::nullopt;
  struct stat st {};
  if (lstat(JoinHost(directory_, upper).c_str(), &st) == 0) {
    std::optional<HostEntry> entry = Inspect(root_, directory_, upper, &st);
    if (taken) *taken = !entry;
    return entry;
  }
  if (!read_) {
    read_ = true;
    ForEachHostName(directory_, [&](const std::string& name) {
      if (!IsValidDosName(name)) return;
      std::string key = DosUpper(name);
      if (key == name) return;  // found by its own name
      auto [it, added] = variants_.try_emplace(std::move(key), name);
      if (!added && name < it->second) it->second = name;
    });
  }
  const auto it = variants_.find(upper);
  if (it == variants_.end()) return std::nullopt;
  return Inspect(root_, directory_, it->second);
}

std::vector<HostEntry> ListDosEntries(const std::string& root, const std::string& directory,
                                      const DosListFilter& filter) {
  // (DOS name, host name): sorted, each DOS name's first host variant comes
  // first, in byte order, and the listing is in DOS name order. For a few
  // entries (FindFirst) only the smallest names are kept, a bounded number
  // at a time, so a big directory costs no memory; the next smallest are
  // read again only when all of those were passed over.
  using Name = std::pair<std::string, std::string>;
  const bool few = filter.limit <= 16;
  const size_t keep = 64;
  std::vector<HostEntry> entries;
  std::optional<std::string> after;  // DOS names up to this one are done
  for (;;) {
    std::vector<Name> names;
    ForEachHostName(directory, [&](const std::string& name) {
      if (!IsValidDosName(name)) return;
      std::string dosName = DosUpper(name);
      if (after && dosName <= *after) return;
      if (filter.name && !filter.name(dosName)) return;
      if (!few) {
        names.emplace_back(std::move(dosName), name);
        return;
      }
      Name candidate(std::move(dosName), name);
      if (names.size() == keep && !(candidate < names.front())) return;
      names.push_back(std::move(candidate));
      std::push_heap(names.begin(), names.end());
      if (names.size() > keep) {
        std::pop_heap(names.begin(), names.end());
        names.pop_back();
      }
    });
    const bool complete = !few || names.size() < keep;
    std::sort(names.begin(), names.end());
    for (size_t i = 0; i < names.size() && entries.size() < filter.limit; ++i) {
      if (i > 0 && names[i].first == names[i - 1].first) continue;  // a later case variant
      std::optional<HostEntry> entry = Inspect(root, directory, names[i].second);
      if (entry && (!filter.entry || filter.entry(*entry))) entries.push_back(std::move(*entry));
    }
    if (complete || entries.size() >= filter.limit || names.empty()) return entries;
    after = names.back().first;
  }
}

bool IsHostDirectoryWritable(const std::string& hostDir) {
  struct stat st {};
  return stat(hostDir.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) != 0;
}

std::optional<int> StoredDosAttributes(const std::string& hostPath) {
  char text[64] = {};
  const ssize_t n = getxattr(hostPath.c_str(), "user.DOSATTRIB", text, sizeof text - 1);
  if (n <= 2 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
  char* end = nullptr;
  const unsigned long bits = std::strtoul(text + 2, &end, 16);
  if (end == text + 2) return std::nullopt;
  return static_cast<int>(bits & (kAttrHidden | kAttrSystem | kAttrArchive));
}

int ReadDosAttributeBits(const std::string& hostPath) {
  return StoredDosAttributes(hostPath).value_or(0) & (kAttrHidden | kAttrSystem);
}

int WriteDosAttributes(const std::string& hostPath, int attributes) {
  struct stat st {};
  if (stat(hostPath.c_str(), &st) != 0) return -1;
  const bool directory = S_ISDIR(st.st_mode);
  if (!directory) {
    const mode_t writable = S_IWUSR | S_IWGRP | S_IWOTH;
    const mode_t mode = (attributes & kAttrReadOnly)   ? st.st_mode & ~writable
                        : (st.st_mode & writable) != 0 ? st.st_mode
                                                       : st.st_mode | S_IWUSR;
    if (mode != st.st_mode && chmod(hostPath.c_str(), mode & 07777) != 0) return -1;
  }
  const int bits = attributes & (kAttrHidden | kAttrSystem | (directory ? 0 : kAttrArchive));
  // What every entry has without it needs no attribute on the host.
  if (bits == (directory ? 0 : kAttrArchive)) {
    if (removexattr(hostPath.c_str(), "user.DOSATTRIB") != 0 && errno != ENODATA) return -1;
    return 0;
  }
  char text[16];
  const int n = std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(bits));
  return setxattr(hostPath.c_str(), "user.DOSATTRIB", text, static_cast<size_t>(n), 0) == 0 ? 0
                                                                                            : -1;
}

}  // namespace ql
