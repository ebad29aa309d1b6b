#include "shell/session_log.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <vector>

namespace ql {

namespace fs = std::filesystem;

namespace {

constexpr size_t kKept = 10;

bool IsOurLog(const std::string& name) {
  return name.rfind("qlsetup-", 0) == 0 && name.size() > 12 &&
         name.compare(name.size() - 4, 4, ".log") == 0;
}

}  // namespace

std::string NewDefaultLogPath(std::string& error) {
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  fs::path folder;
  if (state && *state == '/')
    folder = fs::path(state) / "qlsetup";
  else if (home && *home == '/')
    folder = fs::path(home) / ".local/state/qlsetup";
  else
    return {};  // no home: no log, and nothing to say about it
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    error = folder.string() + ": " + ec.message();
    return {};
  }
  // Names sort by time: the oldest go first.
  std::vector<std::string> logs;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (IsOurLog(entry.path().filename().string())) logs.push_back(entry.path().string());
  std::sort(logs.begin(), logs.end());
  for (size_t i = 0; i + kKept - 1 < logs.size(); ++i) fs::remove(logs[i], ec);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char name[64];
  std::strftime(name, sizeof name, "qlsetup-%Y%m%d-%H%M%S", &local);
  return (folder / (std::string(name) + "-" + std::to_string(getpid()) + ".log")).string();
}

}  // namespace ql
