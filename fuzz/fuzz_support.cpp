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

bool IsUnder(const fs::path& path, const fs::path& root) {
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(path, ec);
  const fs::path r = fs::weakly_canonical(root, ec);
  auto pi = p.begin();
  for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi) {
    if (pi == p.end() || *pi != *ri) return false;
  }
  return true;
}

}  // namespace ql::fuzz
