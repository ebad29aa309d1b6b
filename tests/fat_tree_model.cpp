#include "tests/fat_tree_model.h"

#include <algorithm>
#include <sstream>

#include "dos/dos_name.h"
#include "image/mtools.h"

namespace ql::test {
namespace {

std::string Key(const std::string& path) {
  return DosUpper(path);
}

std::string ParentKey(const std::string& key) {
  const size_t slash = key.rfind('/');
  return slash == std::string::npos ? std::string() : key.substr(0, slash);
}

std::string Content(const TreeEntry& e) {
  return std::to_string(e.inode) + ":" + std::to_string(e.ctimeNs) + ":" + std::to_string(e.size);
}

bool Visible(const std::string& path) {
  std::istringstream parts(path);
  for (std::string part; std::getline(parts, part, '/');)
    if (!IsValidDosName(part)) return false;
  return true;
}

const TreeEntry* Find(const FatTree& tree, const std::string& path) {
  for (const TreeEntry& e : tree)
    if (e.path == path) return &e;
  return nullptr;
}

FatTreeModel::Node NodeOf(const TreeEntry& e) {
  return {e.directory, e.directory ? "" : Content(e), e.bits, e.imageName};
}

}  // namespace

FatTreeModel::FatTreeModel(const FatTree& image) {
  for (const TreeEntry& e : image) nodes_[Key(e.path)] = NodeOf(e);
}

bool FatTreeModel::Apply(const CommitPlan& plan, const FatTree& session, std::string& why) {
  for (const MtoolsCall& call : plan)
    if (!Call(call, session, why)) {
      why = Describe(call) + ": " + why;
      return false;
    }
  return true;
}

std::string FatTreeModel::KeyOf(const std::string& image) const {
  std::string rel = image.compare(0, 3, "::/") == 0 ? image.substr(3) : image;
  while (!rel.empty() && rel.back() == '/') rel.pop_back();
  std::string key;
  std::istringstream parts(rel);
  for (std::string part; std::getline(parts, part, '/');) {
    std::string next = (key.empty() ? "" : key + "/") + Key(part);
    if (!nodes_.count(next))
      for (const auto& [k, node] : nodes_)
        if (ParentKey(k) == key && !node.imageName.empty() && Key(node.imageName) == Key(part))
          next = k;
    key = next;
  }
  return key;
}

bool FatTreeModel::Call(const MtoolsCall& call, const FatTree& session, std::string& why) {
  if (call.tool == "mcopy") {
    const bool recursive = std::count(call.options.begin(), call.options.end(), "-s") > 0;
    const std::string dir = KeyOf(call.target);
    for (const std::string& host : call.hosts) {
      const std::string base = Key(host.substr(host.rfind('/') + 1));
      const std::string to = call.target.back() != '/' ? dir
                             : dir.empty()             ? base
                                                       : dir + "/" + base;
      if (!(recursive ? CopyTree(host, to, session, why) : CopyFile(host, to, session, why)))
        return false;
    }
    return true;
  }
  for (const std::string& image : call.images) {
    const std::string key = KeyOf(image);
    const auto node = nodes_.find(key);
    if (call.tool == "mmd") {
      if (node != nodes_.end()) return (why = key + " exists"), false;
      if (!ParentKey(key).empty() && !nodes_.count(ParentKey(key)))
        return (why = ParentKey(key) + " not found"), false;
      nodes_[key] = Node{true, "", 0, ""};
      continue;
    }
    if (node == nodes_.end()) return (why = key + " not found"), false;
    if (call.tool == "mdeltree") {
      if (!node->second.directory) return (why = key + " is no directory"), false;
      const std::string prefix = key + "/";
      std::erase_if(nodes_, [&](const auto& n) {
        return n.first == key || n.first.compare(0, prefix.size(), prefix) == 0;
      });
    } else if (call.tool == "mdel") {
      if (node->second.directory || (node->second.bits & kFatReadOnly))
        return (why = key + " is a directory or read-only"), false;
      nodes_.erase(node);
    } else if (call.tool == "mattrib") {
      for (const std::string& o : call.options) {
        const int bit = o[1] == 'r'   ? kFatReadOnly
                        : o[1] == 'h' ? kFatHidden
                        : o[1] == 's' ? kFatSystem
                                      : 0;
        node->second.bits = o[0] == '+' ? node->second.bits | bit : node->second.bits & ~bit;
      }
    } else {
      return (why = "no model of " + call.tool), false;
    }
  }
  return true;
}

bool FatTreeModel::CopyTree(const std::string& host, const std::string& to, const FatTree& session,
                            std::string& why) {
  if (nodes_.count(to)) return (why = to + " exists"), false;
  if (!nodes_.count(ParentKey(to)) && !ParentKey(to).empty())
    return (why = ParentKey(to) + " not found"), false;
  const std::string prefix = host + "/";
  for (const TreeEntry& e : session) {
    if (e.path != host && e.path.compare(0, prefix.size(), prefix) != 0) continue;
    Node node = NodeOf(e);
    node.bits = 0;
    nodes_[to + Key(e.path.substr(host.size()))] = node;
  }
  return true;
}

bool FatTreeModel::CopyFile(const std::string& host, const std::string& to, const FatTree& session,
                            std::string& why) {
  const TreeEntry* source = Find(session, host);
  if (!source || source->directory) return (why = host + " is no file of the session"), false;
  if (!ParentKey(to).empty() && !nodes_.count(ParentKey(to)))
    return (why = ParentKey(to) + " not found"), false;
  const auto there = nodes_.find(to);
  if (there != nodes_.end() && (there->second.directory || (there->second.bits & kFatReadOnly)))
    return (why = to + " is a directory or read-only"), false;
  Node node = NodeOf(*source);
  node.bits = 0;
  node.imageName = there != nodes_.end() ? there->second.imageName : std::string();
  nodes_[to] = node;
  return true;
}

FatTreeModel::Nodes FatTreeModel::Expected(const FatTree& image, const FatTree& session) {
  Nodes want;
  for (const TreeEntry& e : session) {
    const TreeEntry* held = Find(image, e.path);
    if (Visible(e.path))
      want[Key(e.path)] = NodeOf(e);
    else if (held && held->directory == e.directory)
      want[Key(e.path)] = NodeOf(*held);  // DOS never wrote it: the image's own
  }
  return want;
}

std::string FatTreeModel::ContentOf(const TreeEntry& e) {
  return Content(e);
}

std::string FatTreeModel::Difference(const Nodes& want, const Nodes& got) {
  const auto describe = [](const Node& n) {
    return std::string(n.directory ? "directory" : "file " + n.content) + " bits " +
           std::to_string(n.bits);
  };
  for (const auto& [key, node] : want) {
    const auto it = got.find(key);
    if (it == got.end()) return key + " missing";
    if (it->second.directory != node.directory || it->second.content != node.content ||
        it->second.bits != node.bits)
      return key + ": " + describe(it->second) + ", not " + describe(node);
  }
  for (const auto& entry : got)
    if (!want.count(entry.first)) return entry.first + " left over";
  return {};
}

TreeEntry ShortEntry(const std::string& spec) {
  TreeEntry e;
  const size_t marks = spec.find_first_of("@+!=");
  std::string path = spec.substr(0, marks);
  e.directory = !path.empty() && path.back() == '/';
  if (e.directory) path.pop_back();
  e.path = path;
  unsigned long long stamp = 1;
  if (const size_t at = spec.find('@'); at != std::string::npos)
    stamp = std::stoull(spec.substr(at + 1));
  if (const size_t plus = spec.find('+'); plus != std::string::npos)
    for (size_t i = plus + 1; i < spec.size() && std::isalpha(static_cast<unsigned char>(spec[i]));
         ++i)
      e.bits |= spec[i] == 'r' ? kFatReadOnly : spec[i] == 'h' ? kFatHidden : kFatSystem;
  e.holdsOthers = spec.find('!') != std::string::npos;
  if (const size_t named = spec.find('='); named != std::string::npos)
    e.imageName = spec.substr(named + 1);
  if (!e.directory) e.inode = e.size = stamp, e.ctimeNs = static_cast<long long>(stamp);
  return e;
}

FatTree ShortTree(std::initializer_list<const char*> specs) {
  FatTree tree;
  for (const char* s : specs) tree.push_back(ShortEntry(s));
  std::sort(tree.begin(), tree.end(),
            [](const TreeEntry& a, const TreeEntry& b) { return a.path < b.path; });
  return tree;
}

}  // namespace ql::test
