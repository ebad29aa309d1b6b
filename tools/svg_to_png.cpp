#include "tools/svg_to_png.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

extern char** environ;

namespace ql {
namespace {

constexpr const char* kConverter = "rsvg-convert";

}  // namespace

std::string FindSvgConverter() {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  while (true) {
    const size_t colon = dirs.find(':');
    // An empty entry is the current directory.
    std::string candidate(colon == 0 || dirs.empty() ? std::string_view(".")
                                                     : dirs.substr(0, colon));
    candidate.append("/").append(kConverter);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return {};
    dirs.remove_prefix(colon + 1);
  }
}

bool ConvertSvgToPng(const std::string& svg, const std::string& pngPath, std::string& error) {
  const std::string converter = FindSvgConverter();
  if (converter.empty()) {
    error = "rsvg-convert not found (Debian package librsvg2-bin)";
    return false;
  }
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) {
    error = "cannot make a pipe";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  std::vector<std::string> args = {converter, "--format", "png", "--output", pngPath};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, converter.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  if (spawned != 0) {
    ::close(in[1]);
    error = "cannot start " + converter;
    return false;
  }
  // A converter that stops reading early must not kill this process.
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  size_t done = 0;
  while (done < svg.size()) {
    const ssize_t n = ::write(in[1], svg.data() + done, svg.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(in[1]);
  ::sigaction(SIGPIPE, &previous, nullptr);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = converter + " failed on " + pngPath;
    return false;
  }
  return true;
}

}  // namespace ql
