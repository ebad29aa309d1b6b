// Writing a session's tree back into its image: the tree as it was read
// from the image and as the session left it, compared (Plan) into the
// mtools calls that make the one the other, and those calls run on a copy
// of the image (Apply).
#pragma once

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ql {

// A file or directory of the tree that the image holds or is to hold.
struct TreeEntry {
  std::string path;  // relative to the tree, "/"-separated
  bool directory = false;
  unsigned long long size = 0;
  long long ctimeNs = 0;
  unsigned long long inode = 0;
  int bits = 0;              // read-only, hidden, system
  bool holdsOthers = false;  // a directory holding what never goes to the image
  // The last part's name on the image when the tree holds it under its
  // short name (a long name DOS cannot see); empty when it is the same.
  std::string imageName;
};
// Sorted by path.
using FatTree = std::vector<TreeEntry>;

// Read-only (a file without write bits), hidden and system (user.DOSATTRIB)
// of a tree entry.
int DosBits(const std::string& host, const struct stat& st);
// The files and directories of a tree, work names and other kinds of entry
// left out (their directories marked holdsOthers).
FatTree ReadTree(const std::string& tree);

// A file of after that was written again (a new inode or change time) with
// the size and attributes it had in before, and the bytes it had as
// sameBytes tells, takes its stamps from before: it is unchanged.
void KeepUnchanged(const FatTree& before, FatTree& after,
                   const std::function<bool(const TreeEntry&)>& sameBytes);

// An entry of after at the place and of the kind of one of before keeps
// its name on the image (imageName).
void KeepImageNames(const FatTree& before, FatTree& after);

// One mtools call, on image paths ("::/A/B") or copying tree paths (relative
// to the tree) to target, an image directory ending in "/" or a full name.
struct MtoolsCall {
  std::string tool;
  std::vector<std::string> options;
  std::vector<std::string> images;
  std::vector<std::string> hosts;
  std::string target;
};
using CommitPlan = std::vector<MtoolsCall>;

// The calls that turn the image, which holds before, into after: removals
// first, then new directories, files, and attributes as DOS gives them.
// Only names DOS can make (every part an 8.3 name) are written; names that
// differ only in case are the same name on the image. Empty when nothing
// changed.
CommitPlan Plan(const FatTree& before, const FatTree& after);
// Runs the plan on the image volume (as mtools takes it) from the tree at
// host folder tree; the failing tool and what it said, or nullopt. A
// termination held meanwhile (HeldTerminations) stops it between calls.
std::optional<std::string> Apply(const CommitPlan& plan, const std::string& volume,
                                 const std::string& tree);
// A call as one line: "mattrib -r ::/A ::/B", "mcopy -m NEW.TXT ::/".
std::string Describe(const MtoolsCall& call);

}  // namespace ql
