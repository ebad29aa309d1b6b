#include "host/temp_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace ql {

std::string MakeTemporaryFolder(std::string_view prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/";
  pattern.append(prefix);
  pattern += ".XXXXXX";
  return mkdtemp(pattern.data()) ? pattern : std::string();
}

TempFolder::TempFolder(std::string_view prefix) {
  const std::string made = MakeTemporaryFolder(prefix);
  if (made.empty())
    throw std::runtime_error(std::string("cannot make a temporary folder: ") +
                             std::strerror(errno));
  path_ = made;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace ql
