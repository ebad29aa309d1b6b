#include "image/fat_commit.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <unordered_set>

#include "dos/dos_name.h"
#include "host/held_signals.h"
#include "image/fat_room.h"
#include "image/mtools.h"

namespace ql {
namespace {

bool PathOrder(const TreeEntry& a, const TreeEntry& b) {
  return a.path < b.path;
}

// What DOS made: every part of the path an 8.3 name.
bool Visible(const std::string& path) {
  std::istringstream parts(path);
  for (std::string part; std::getline(parts, part, '/');)
    if (!IsValidDosName(part)) return false;
  return true;
}

// A name that is its DOS name, as the DOS layer makes them.
bool Plain(const std::string& path) {
  const std::string name = PathBaseName(path);
  return name == DosUpper(name);
}

std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string UpperImagePath(const std::string& path) {
  return DosUpper(ImagePath(path));
}

// Where an entry goes on the image: its upper-case path, or, for one the
// tree holds under a short name, its long name in its directory.
std::string ImageTarget(const TreeEntry& e) {
  if (e.imageName.empty()) return UpperImagePath(e.path);
  const std::string parent = ParentOf(e.path);
  return UpperImagePath(parent.empty() ? parent : parent + "/") + e.imageName;
}

const TreeEntry* Find(const FatTree& tree, const std::string& path) {
  TreeEntry key;
  key.path = path;
  const auto it = std::lower_bound(tree.begin(), tree.end(), key, PathOrder);
  return it != tree.end() && it->path == path ? &*it : nullptr;
}

// Whether the image holds a file at path, which a write replaces (a
// directory there is removed before).
bool HeldFile(const FatTree& before, const std::string& path) {
  const TreeEntry* held = Find(before, path);
  return held && !held->directory;
}

// How before and after differ, entry by entry.
struct Changes {
  std::vector<const TreeEntry*> removed, addedDirs, written;
  // Directories that kept their place but not their attributes.
  std::vector<const TreeEntry*> restamped;
};

Changes Compare(const FatTree& before, const FatTree& after) {
  Changes c;
  size_t i = 0, j = 0;
  const auto add = [&c](const TreeEntry& e) {
    if (Visible(e.path)) (e.directory ? c.addedDirs : c.written).push_back(&e);
  };
  while (i < before.size() || j < after.size()) {
    const int order = i == before.size()  ? 1
                      : j == after.size() ? -1
                                          : before[i].path.compare(after[j].path);
    if (order < 0) {
      c.removed.push_back(&before[i++]);
    } else if (order > 0) {
      add(after[j++]);
    } else {
      const TreeEntry& was = before[i++];
      const TreeEntry& is = after[j++];
      if (was.directory != is.directory) {
        c.removed.push_back(&was);
        add(is);
      } else if (!Visible(is.path)) {
        // DOS never wrote it: the image keeps its own.
      } else if (!is.directory &&
                 (was.inode != is.inode || was.ctimeNs != is.ctimeNs || was.size != is.size)) {
        c.written.push_back(&is);
      } else if (is.directory && was.bits != is.bits) {
        c.restamped.push_back(&is);
      }
    }
  }
  return c;
}

void AddCall(CommitPlan& plan, MtoolsCall call) {
  if (!call.images.empty() || !call.hosts.empty()) plan.push_back(std::move(call));
}

// Removed: whole directories at once, files outside them one by one;
// replaced files lose their read-only bit first, so that they can be.
void PlanRemovals(const FatTree& before, const Changes& c, CommitPlan& plan) {
  MtoolsCall goneDirs{"mdeltree", {}, {}, {}, {}};
  std::vector<std::string> goneFiles;
  std::string lastDir;
  for (const TreeEntry* e : c.removed) {
    if (!lastDir.empty() && e->path.compare(0, lastDir.size() + 1, lastDir + "/") == 0) continue;
    if (e->directory) {
      goneDirs.images.push_back(ImagePath(e->path));
      lastDir = e->path;
    } else {
      goneFiles.push_back(ImagePath(e->path));
    }
  }
  AddCall(plan, std::move(goneDirs));
  AddCall(plan, {"mattrib", {"-r", "-h", "-s"}, goneFiles, {}, {}});
  AddCall(plan, {"mdel", {}, goneFiles, {}, {}});
  MtoolsCall replaced{"mattrib", {"-r"}, {}, {}, {}};
  for (const TreeEntry* e : c.written)
    if (HeldFile(before, e->path)) replaced.images.push_back(ImagePath(e->path));
  AddCall(plan, std::move(replaced));
}

// A new directory with all it holds, every name there the DOS name it is
// (as the DOS layer makes them) and nothing else in it, goes in whole: one
// "mcopy -s" for all such of one parent makes their directories and files,
// the files with the archive bit. What went in so is added to whole.
void PlanWholeDirectories(const FatTree& after, const Changes& c,
                          std::unordered_set<const TreeEntry*>& whole, CommitPlan& plan) {
  std::map<std::string, std::vector<std::string>> byParent;
  std::unordered_set<std::string> added;
  for (const TreeEntry* e : c.addedDirs) added.insert(e->path);
  for (const TreeEntry* top : c.addedDirs) {
    const std::string parent = ParentOf(top->path);
    if ((!parent.empty() && added.count(parent)) || !Plain(top->path) || top->holdsOthers) continue;
    const std::string prefix = top->path + "/";
    TreeEntry key;
    key.path = prefix;
    std::vector<const TreeEntry*> inside = {top};
    bool ok = true;
    for (auto it = std::lower_bound(after.begin(), after.end(), key, PathOrder);
         ok && it != after.end() && it->path.compare(0, prefix.size(), prefix) == 0; ++it) {
      ok = Visible(it->path) && Plain(it->path) && !it->holdsOthers;
      inside.push_back(&*it);
    }
    if (!ok) continue;
    whole.insert(inside.begin(), inside.end());
    byParent[UpperImagePath(parent.empty() ? "" : parent + "/")].push_back(top->path);
  }
  for (auto& [parent, hosts] : byParent)
    AddCall(plan, {"mcopy", {"-s", "-m"}, {}, std::move(hosts), parent});
}

// The other new directories, and the files written: one mcopy per
// directory for the files whose host name is their DOS name (as the DOS
// layer makes them), one per file for the others.
void PlanWrites(const Changes& c, const std::unordered_set<const TreeEntry*>& whole,
                CommitPlan& plan) {
  MtoolsCall dirs{"mmd", {}, {}, {}, {}};
  for (const TreeEntry* e : c.addedDirs)
    if (!whole.count(e)) dirs.images.push_back(UpperImagePath(e->path));
  AddCall(plan, std::move(dirs));
  const std::vector<std::string> overwrite = {"-m", "-o", "-D", "o"};
  std::map<std::string, std::vector<std::string>> byDirectory;
  for (const TreeEntry* e : c.written) {
    if (whole.count(e)) continue;
    const std::string target = ImageTarget(*e);
    if (Plain(e->path) && e->imageName.empty())
      byDirectory[target.substr(0, target.rfind('/') + 1)].push_back(e->path);
    else
      AddCall(plan, {"mcopy", overwrite, {}, {e->path}, target});
  }
  for (auto& [directory, hosts] : byDirectory)
    AddCall(plan, {"mcopy", overwrite, {}, std::move(hosts), directory});
}

// Attributes as DOS gives them: archive on every file written, read-only,
// hidden and system as the tree holds them.
std::string FlagsOf(const TreeEntry& e) {
  std::string flags;
  if (!e.directory) flags += "+a ";
  if (!e.directory) flags += (e.bits & kFatReadOnly) ? "+r " : "-r ";
  flags += (e.bits & kFatHidden) ? "+h " : "-h ";
  flags += (e.bits & kFatSystem) ? "+s" : "-s";
  return flags;
}

void PlanAttributes(const FatTree& before, const Changes& c, CommitPlan& plan) {
  std::map<std::string, std::vector<std::string>> byFlags;
  // mcopy gives a new file the archive bit alone.
  for (const TreeEntry* e : c.written) {
    const std::string flags = FlagsOf(*e);
    if (flags == "+a -r -h -s" && !HeldFile(before, e->path)) continue;
    byFlags[flags].push_back(ImageTarget(*e));
  }
  for (const TreeEntry* e : c.addedDirs) {
    const std::string flags = FlagsOf(*e);
    if (flags != "-h -s") byFlags[flags].push_back(ImageTarget(*e));
  }
  for (const TreeEntry* e : c.restamped) byFlags[FlagsOf(*e)].push_back(ImageTarget(*e));
  for (auto& [flags, paths] : byFlags) {
    MtoolsCall call{"mattrib", {}, std::move(paths), {}, {}};
    std::istringstream words(flags);
    for (std::string w; words >> w;) call.options.push_back(w);
    AddCall(plan, std::move(call));
  }
}

}  // namespace

int DosBits(const std::string& host, const struct stat& st) {
  char text[16] = {};
  const ssize_t n = lgetxattr(host.c_str(), "user.DOSATTRIB", text, sizeof text - 1);
  int bits =
      n > 0 ? static_cast<int>(std::strtol(text, nullptr, 16)) & (kFatHidden | kFatSystem) : 0;
  if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) bits |= kFatReadOnly;
  return bits;
}

FatTree ReadTree(const std::string& tree) {
  FatTree out;
  std::vector<std::pair<std::string, size_t>> pending = {{"", SIZE_MAX}};  // path, its entry
  while (!pending.empty()) {
    const auto [rel, index] = pending.back();
    pending.pop_back();
    const std::string dir = rel.empty() ? tree : tree + "/" + rel;
    DIR* d = opendir(dir.c_str());
    if (!d) continue;
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      if (IsWorkName(name) || fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
          (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
        if (index != SIZE_MAX) out[index].holdsOthers = true;
        continue;
      }
      TreeEntry entry;
      entry.path = rel.empty() ? name : rel + "/" + name;
      entry.directory = S_ISDIR(st.st_mode);
      entry.size = static_cast<unsigned long long>(st.st_size);
      entry.ctimeNs = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
      entry.inode = st.st_ino;
      entry.bits = DosBits(dir + "/" + name, st);
      if (entry.directory) pending.emplace_back(entry.path, out.size());
      out.push_back(std::move(entry));
    }
    closedir(d);
  }
  std::sort(out.begin(), out.end(), PathOrder);
  return out;
}

void KeepUnchanged(const FatTree& before, FatTree& after,
                   const std::function<bool(const TreeEntry&)>& sameBytes) {
  for (TreeEntry& is : after) {
    const TreeEntry* was = Find(before, is.path);
    if (!was || was->directory || is.directory || was->size != is.size || was->bits != is.bits ||
        (was->inode == is.inode && was->ctimeNs == is.ctimeNs))
      continue;
    if (!sameBytes(is)) continue;
    is.inode = was->inode;
    is.ctimeNs = was->ctimeNs;
  }
}

void KeepImageNames(const FatTree& before, FatTree& after) {
  for (TreeEntry& is : after) {
    const TreeEntry* was = Find(before, is.path);
    is.imageName = was && was->directory == is.directory ? was->imageName : std::string();
  }
}

CommitPlan Plan(const FatTree& before, const FatTree& after) {
  const Changes c = Compare(before, after);
  CommitPlan plan;
  PlanRemovals(before, c, plan);
  std::unordered_set<const TreeEntry*> whole;
  PlanWholeDirectories(after, c, whole, plan);
  PlanWrites(c, whole, plan);
  PlanAttributes(before, c, plan);
  return plan;
}

std::optional<std::string> Apply(const CommitPlan& plan, const std::string& volume,
                                 const std::string& tree) {
  // At most this many names a call, for the argument list's limit.
  constexpr size_t kBatch = 256;
  for (const MtoolsCall& call : plan) {
    const bool copying = !call.hosts.empty();
    const size_t count = copying ? call.hosts.size() : call.images.size();
    for (size_t k = 0; k < count; k += kBatch) {
      std::vector<std::string> args = {"-i", volume};
      args.insert(args.end(), call.options.begin(), call.options.end());
      for (size_t n = k; n < std::min(count, k + kBatch); ++n)
        args.push_back(copying ? tree + "/" + call.hosts[n] : call.images[n]);
      if (copying) args.push_back(call.target);
      // A termination held meanwhile stops it: the copy is given up.
      if (const int sig = PendingTermination())
        return std::string("interrupted by SIG") + sigabbrev_np(sig);
      const ToolResult r = RunTool(call.tool, args);
      if (!r.Ok()) return call.tool + ": " + r.Why();
    }
  }
  return std::nullopt;
}

std::string Describe(const MtoolsCall& call) {
  std::string line = call.tool;
  for (const std::vector<std::string>* words : {&call.options, &call.images, &call.hosts})
    for (const std::string& w : *words) line += " " + w;
  if (!call.target.empty()) line += " " + call.target;
  return line;
}

}  // namespace ql
