#include "tests/random_fat_trees.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "dos/dos_name.h"

namespace ql::test {
namespace {

using ql::FatTree;
using ql::TreeEntry;

// "LONGNA~1.TXT" -> "Longna name.txt".
std::string LongNameOf(const std::string& shortName) {
  const size_t tilde = shortName.find('~'), dot = shortName.find('.');
  std::string name;
  for (size_t i = 0; i < tilde; ++i)
    name += static_cast<char>(i == 0 ? shortName[i]
                                     : std::tolower(static_cast<unsigned char>(shortName[i])));
  name += " name";
  if (dot != std::string::npos)
    for (size_t i = dot; i < shortName.size(); ++i)
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(shortName[i])));
  return name;
}

void Sort(FatTree& tree) {
  std::sort(tree.begin(), tree.end(),
            [](const TreeEntry& a, const TreeEntry& b) { return a.path < b.path; });
}

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  unsigned Next(unsigned below) { return at_ < size_ ? data_[at_++] % below : 0; }

 private:
  const uint8_t* data_;
  size_t size_, at_ = 0;
};

// Names in both cases, 8.3 and long ones, so that kinds, cases and
// long names meet at the same place.
const char* const kNames[] = {
    "A",       "a", "B.TXT",         "b.txt",         "SUB",          "Sub",     "OLD",
    "old.dir", "X", "Long Name.txt", "LongDirectory", "LONGNA~1.TXT", "LONGDI~1"};

bool Visible(const std::string& path) {
  size_t start = 0;
  for (;;) {
    const size_t end = path.find('/', start);
    if (!ql::IsValidDosName(path.substr(start, end - start))) return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool Under(const std::string& path, const std::string& dir) {
  return path == dir || path.compare(0, dir.size() + 1, dir + "/") == 0;
}

// Whether a name is free in a directory, case aside (as on FAT).
bool Free(const FatTree& tree, const std::string& path) {
  return std::none_of(tree.begin(), tree.end(), [&](const TreeEntry& e) {
    return ql::DosUpper(e.path) == ql::DosUpper(path);
  });
}

unsigned long long gStamp = 1;

// Adds an entry under a directory of tree (or the root); new names made by
// DOS only when dos.
void Add(FatTree& tree, Bytes& in, bool dos) {
  std::vector<std::string> dirs = {""};
  for (const TreeEntry& e : tree)
    if (e.directory) dirs.push_back(e.path);
  const std::string& parent = dirs[in.Next(static_cast<unsigned>(dirs.size()))];
  const std::string name = kNames[in.Next(sizeof kNames / sizeof *kNames)];
  const std::string path = parent.empty() ? name : parent + "/" + name;
  if (!Free(tree, path) || (dos && !Visible(path))) return;
  TreeEntry e;
  e.path = path;
  e.directory = in.Next(3) == 0;
  e.bits = static_cast<int>(in.Next(8)) & (e.directory ? 0x06 : 0x07);
  e.holdsOthers = e.directory && in.Next(6) == 0;
  if (!e.directory) e.inode = e.size = gStamp++, e.ctimeNs = static_cast<long long>(e.inode);
  // An image's long name, held under its short name: one whose short name
  // mtools makes is that ("LONGNA~1.TXT" for "Longna name.txt").
  if (!dos && name.find('~') != std::string::npos) e.imageName = LongNameOf(name);
  tree.push_back(e);
}

void Remove(FatTree& tree, const std::string& path) {
  std::erase_if(tree, [&](const TreeEntry& e) { return Under(e.path, path); });
}

TreeEntry Made(const std::string& path, bool directory, int bits) {
  TreeEntry e;
  e.path = path;
  e.directory = directory;
  e.bits = bits & (directory ? 0x06 : 0x07);
  if (!directory) e.inode = e.size = gStamp++, e.ctimeNs = static_cast<long long>(e.inode);
  return e;
}

// One thing a session does to the tree: what DOS does (only names DOS can
// make and see), or a host program's new entry.
void Change(FatTree& tree, Bytes& in) {
  const unsigned what = in.Next(6);
  if (what == 0 || tree.empty()) return Add(tree, in, what != 0 || in.Next(4) != 0);
  const TreeEntry e = tree[in.Next(static_cast<unsigned>(tree.size()))];
  const std::string parent = ParentOf(e.path);
  if (!Visible(e.path)) {  // DOS cannot see it: only a removal of its folder reaches it
    if (what == 1 && !parent.empty() && Visible(parent)) Remove(tree, parent);
    return;
  }
  const int bits = static_cast<int>(in.Next(8));
  if (what == 1) {
    Remove(tree, e.path);
  } else if (what == 2) {
    // Written again, or its attributes changed (a file's change time with them).
    for (TreeEntry& t : tree)
      if (t.path == e.path) t = e.directory ? Made(e.path, true, bits) : Made(e.path, false, bits);
  } else if (what == 3) {
    // Removed and made again: of the other kind or the same, in upper case
    // or as it was.
    Remove(tree, e.path);
    const size_t slash = e.path.rfind('/') + 1;
    const std::string name = e.path.substr(slash);
    const std::string path = e.path.substr(0, slash) + (in.Next(2) ? ql::DosUpper(name) : name);
    tree.push_back(Made(path, in.Next(2) ? !e.directory : e.directory, bits));
  } else {
    Add(tree, in, true);
  }
}

}  // namespace

void TellTrees(const FatTree& before, const FatTree& after, const ql::CommitPlan& plan) {
  for (const auto& [title, tree] : {std::pair{"before", &before}, std::pair{"after", &after}}) {
    std::fprintf(stderr, "%s:\n", title);
    for (const TreeEntry& e : *tree)
      std::fprintf(stderr, "  %s%s stamp %llu bits %d%s%s\n", e.path.c_str(),
                   e.directory ? "/" : "", e.inode, e.bits, e.holdsOthers ? " holds others" : "",
                   e.imageName.empty() ? "" : (" = " + e.imageName).c_str());
  }
  for (const ql::MtoolsCall& call : plan)
    std::fprintf(stderr, "  %s\n", ql::Describe(call).c_str());
}

void RandomTrees(const uint8_t* data, size_t size, FatTree& before, FatTree& after) {
  Bytes in(data, size);
  gStamp = 1;
  before.clear();
  for (unsigned n = in.Next(12); n > 0; --n) Add(before, in, false);
  // Every entry's folder is in the tree: an image's tree has no gaps.
  Sort(before);
  after = before;
  while (!in.empty()) Change(after, in);
  Sort(after);
  ql::KeepImageNames(before, after);
}

}  // namespace ql::test
