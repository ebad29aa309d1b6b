#include "tests/fat_image_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "dos/dos_name.h"
#include "host/process.h"
#include "image/fat_layout.h"
#include "image/in_place_commit.h"
#include "image/mtools.h"
#include "tests/fat_tree_model.h"

namespace ql::test {

const char* const kNoImageOfIt = "no image of it";

namespace {

namespace fs = std::filesystem;

bool Visible(const std::string& path) {
  std::istringstream parts(path);
  for (std::string part; std::getline(parts, part, '/');)
    if (!IsValidDosName(part)) return false;
  return true;
}

std::string Parent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string Base(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A file's bytes read through its chain.
std::string FileBytes(int fd, const FatLayout& l, const FatEntry& e) {
  std::string bytes;
  for (const unsigned long long c : e.chain) {
    std::string cluster(static_cast<size_t>(l.clusterBytes), '\0');
    if (pread(fd, cluster.data(), cluster.size(), static_cast<off_t>(l.ClusterOffset(c))) < 0)
      return "(unreadable)";
    bytes += cluster;
  }
  if (bytes.size() < e.size) return "(a chain shorter than the file)";
  bytes.resize(static_cast<size_t>(e.size));
  return bytes;
}

struct Read {
  FatLayout layout;
  std::optional<FatWalk> walk;
  std::string why;
};

Read Walk(int fd) {
  Read r;
  const std::optional<FatLayout> layout = ReadFatLayout(fd, r.why);
  if (!layout) return r;
  r.layout = *layout;
  const std::optional<FatTable> fat = ReadFatTable(fd, r.layout, r.why);
  if (fat) r.walk = WalkFat(fd, r.layout, *fat, r.why);
  return r;
}

// The upper-case path of short names of a walked entry.
std::string KeyOf(const FatWalk& walk, int index) {
  std::string key;
  for (int at = index; at >= 0; at = walk.entries[static_cast<size_t>(at)].parent)
    key = walk.entries[static_cast<size_t>(at)].shortName + (key.empty() ? "" : "/" + key);
  return DosUpper(key);
}

std::string Tool(const std::string& name, const std::vector<std::string>& args) {
  const ToolResult r = RunTool(name, args);
  return r.Ok() ? std::string() : name + ": " + r.Why();
}

}  // namespace

std::string ModelBytes(const std::string& content) {
  unsigned long long h = 14695981039346656037ULL;
  for (const unsigned char c : content) h = (h ^ c) * 1099511628211ULL;
  std::string bytes(static_cast<size_t>(h % 4700), '\0');
  for (char& b : bytes) {
    h = h * 6364136223846793005ULL + 1442695040888963407ULL;
    b = static_cast<char>(h >> 56);
  }
  return bytes;
}

std::string CheckInPlaceWriteBack(const FatTree& before, const FatTree& after,
                                  unsigned clusterSectors, const fs::path& scratch) {
  for (const TreeEntry& e : before)
    if (!Visible(e.path)) return kNoImageOfIt;  // read from an image, it has its short name
  std::error_code ec;
  fs::remove_all(scratch, ec);
  const fs::path image = scratch / "c.img", held = scratch / "held", tree = scratch / "tree";
  fs::create_directories(held);
  fs::create_directories(tree);
  // The image: before's entries under their long names where they have one.
  std::map<std::string, std::string> hostOf;  // tree path -> path in held
  std::map<int, std::vector<std::string>> byBits;
  std::vector<std::string> tops;
  for (const TreeEntry& e : before) {
    const std::string parent = Parent(e.path);
    const std::string name = e.imageName.empty() ? Base(e.path) : e.imageName;
    const std::string host = parent.empty() ? name : hostOf[parent] + "/" + name;
    hostOf[e.path] = host;
    if (parent.empty()) tops.push_back((held / host).string());
    if (e.directory)
      fs::create_directories(held / host);
    else
      WriteFile(held / host, ModelBytes(FatTreeModel::ContentOf(e)));
    if (e.bits) byBits[e.bits].push_back("::/" + host);
  }
  {
    std::ofstream(image).close();
    fs::resize_file(image, 4ULL << 20);
  }
  std::string failed = Tool("mformat", {"-i", image.string(), "-T", "8192", "-h", "2", "-s", "32",
                                        "-c", std::to_string(clusterSectors), "::"});
  if (failed.empty() && !tops.empty()) {
    std::vector<std::string> args = {"-i", image.string(), "-s", "-m"};
    args.insert(args.end(), tops.begin(), tops.end());
    args.push_back("::/");
    failed = Tool("mcopy", args);
  }
  for (const auto& [bits, paths] : byBits) {
    if (!failed.empty()) break;
    std::vector<std::string> args = {"-i", image.string()};
    if (bits & kFatReadOnly) args.push_back("+r");
    if (bits & kFatHidden) args.push_back("+h");
    if (bits & kFatSystem) args.push_back("+s");
    args.insert(args.end(), paths.begin(), paths.end());
    failed = Tool("mattrib", args);
  }
  if (!failed.empty()) return "making the image: " + failed;
  const int fd = open(image.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return "cannot open the image";
  // The image must be before as the tree has it: the short names mtools
  // gave are the tree's.
  {
    const Read made = Walk(fd);
    if (!made.walk || made.walk->entries.size() != before.size()) {
      close(fd);
      return made.walk ? kNoImageOfIt : "the image made cannot be read" + made.why;
    }
    for (const TreeEntry& e : before) {
      const std::optional<int> at = made.walk->Find("::/" + e.path);
      const FatEntry* f = at && *at >= 0 ? &made.walk->entries[static_cast<size_t>(*at)] : nullptr;
      if (!f || f->directory != e.directory || f->shortName != DosUpper(Base(e.path)) ||
          (!e.imageName.empty() && f->longName != e.imageName)) {
        close(fd);
        return kNoImageOfIt;
      }
    }
  }
  // The session's tree on the host, and its plan written in place.
  for (const TreeEntry& e : after) {
    if (e.directory) {
      fs::create_directories(tree / e.path);
      if (e.holdsOthers) WriteFile(tree / e.path / ".qlwork", "never on the image");
    } else {
      WriteFile(tree / e.path, ModelBytes(FatTreeModel::ContentOf(e)));
    }
  }
  const CommitPlan plan = Plan(before, after);
  bool unchanged = true;
  const std::optional<std::string> why = CommitInPlace(
      fd, image.string(), (scratch / "work.img").string(), plan, tree.string(),
      [] { return std::optional<std::string>(); }, unchanged);
  if (why) {
    close(fd);
    return "the write-back failed: " + *why;
  }
  if (fs::exists(scratch / ".c.img.qljournal")) {
    close(fd);
    return "the journal is left";
  }
  // The image read back, against the model.
  const Read back = Walk(fd);
  if (!back.walk) {
    close(fd);
    return "the image cannot be read back" + back.why;
  }
  std::map<std::string, const FatEntry*> got;
  for (size_t i = 0; i < back.walk->entries.size(); ++i)
    got[KeyOf(*back.walk, static_cast<int>(i))] = &back.walk->entries[i];
  std::string difference;
  for (const auto& [key, node] : FatTreeModel::Expected(before, after)) {
    const auto it = got.find(key);
    if (it == got.end()) {
      difference = key + " missing";
      break;
    }
    const FatEntry& f = *it->second;
    const int bits = static_cast<int>(f.attributes) & (node.directory ? 0x06 : 0x07);
    if (f.directory != node.directory || bits != node.bits) {
      difference = key + ": kind or attributes differ (bits " + std::to_string(bits) + ", not " +
                   std::to_string(node.bits) + ")";
      break;
    }
    if (!node.imageName.empty() && f.longName != node.imageName) {
      difference = key + ": long name \"" + f.longName + "\", not \"" + node.imageName + "\"";
      break;
    }
    if (!node.directory && FileBytes(fd, back.layout, f) != ModelBytes(node.content)) {
      difference = key + ": other bytes than the file " + node.content + "'s";
      break;
    }
    got.erase(it);
  }
  close(fd);
  if (difference.empty() && !got.empty()) difference = got.begin()->first + " left over";
  if (!difference.empty()) return difference;
  if (const auto fsck = FindHostProgram("fsck.fat", "/usr/sbin:/sbin:/usr/bin:/bin")) {
    ProcessSpec spec = ToolProcess(*fsck, {"-n", image.string()});
    const Captured run = RunCapturing(spec);
    if (!run.end.started || run.end.exitCode != 0) return "fsck.fat -n: " + run.out;
  }
  return {};
}

}  // namespace ql::test
