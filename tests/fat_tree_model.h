// What mtools calls do to an image's tree, as a model: names in any case are
// one name, a call on what is not there (or is the wrong kind, or is
// read-only where mtools refuses) fails as it would on the image. For
// checking write-back plans without an image.
#pragma once

#include <map>
#include <string>

#include "image/fat_commit.h"

namespace ql::test {

class FatTreeModel {
 public:
  struct Node {
    bool directory = false;
    std::string content;  // a file's: the stamps of the tree entry it came from
    int bits = 0;
    std::string imageName;  // its long name, when the key is its short one
  };
  // By upper-case path.
  using Nodes = std::map<std::string, Node>;

  explicit FatTreeModel(const FatTree& image);
  // Runs the plan, its files copied from session; false and why at the
  // first call that would fail.
  bool Apply(const CommitPlan& plan, const FatTree& session, std::string& why);
  const Nodes& nodes() const { return nodes_; }

  // What the image should hold after a write-back from session: the
  // entries DOS can name (every part an 8.3 name), and those it cannot that
  // the image held already, as they were.
  static Nodes Expected(const FatTree& image, const FatTree& session);
  // A file's content, as Node holds it.
  static std::string ContentOf(const TreeEntry& e);
  // The first difference of two trees, or empty.
  static std::string Difference(const Nodes& want, const Nodes& got);

 private:
  // The key of an image path ("::/A/Long name.txt"): each part its upper
  // case, or the short name of the entry whose long name it is.
  std::string KeyOf(const std::string& image) const;
  bool Call(const MtoolsCall& call, const FatTree& session, std::string& why);
  bool CopyTree(const std::string& host, const std::string& into, const FatTree& session,
                std::string& why);
  bool CopyFile(const std::string& host, const std::string& to, const FatTree& session,
                std::string& why);
  Nodes nodes_;
};

// A tree entry written short: "SUB/" a directory, "A.TXT@3" a file of
// stamp 3 (inode, change time and size; 1 when not given), "+rhs" its
// read-only, hidden and system bits, "!" a directory holding what never
// goes to the image, "=NAME" its long name on the image (last): "SUB/+h",
// "OLD/A.TXT@2+r", "NEW/!", "LONGFI~1.TXT=Long file.txt".
TreeEntry ShortEntry(const std::string& spec);
FatTree ShortTree(std::initializer_list<const char*> specs);

}  // namespace ql::test
