#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace ql::fuzz {

namespace fs = std::filesystem;

const fs::path& ScratchDir() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "qlfuzz.XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    const fs::path made = pattern;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(ScratchDir(), ec);
    });
    return made;
  }();
  return dir;
}

EnvBlock::EnvBlock(std::vector<std::string> vars) : vars_(std::move(vars)) {
  for (auto& v : vars_) pointers_.push_back(v.data());
  pointers_.push_back(nullptr);
}

namespace {

bool HasPrefix(const fs::path& p, const fs::path& prefix) {
  auto pi = p.begin();
  for (auto ri = prefix.begin(); ri != prefix.end(); ++ri, ++pi) {
    if (pi == p.end() || *pi != *ri) return false;
  }
  return true;
}

}  // namespace

bool IsUnder(const fs::path& path, const fs::path& root) {
  std::error_code ec;
  return HasPrefix(path.lexically_normal(), root.lexically_normal()) &&
         HasPrefix(fs::weakly_canonical(path, ec), fs::weakly_canonical(root, ec));
}

bool IsNewNameUnder(const fs::path& path, const fs::path& root) {
  const fs::path normal = path.lexically_normal();
  return HasPrefix(normal, root.lexically_normal()) && IsUnder(normal.parent_path(), root);
}

}  // namespace ql::fuzz
