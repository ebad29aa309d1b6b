#include "image/mtools.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <sstream>

namespace ql {
namespace {

std::string HostSearchPath() {
  const char* path = std::getenv("PATH");
  return path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
}

}  // namespace

std::string ToolResult::Why() const {
  std::string text = err.empty() ? out : err;
  const size_t end = text.find('\n');
  if (end != std::string::npos) text.resize(end);
  if (text.empty()) text = "exit code " + std::to_string(exitCode);
  return text;
}

std::optional<std::string> FindTool(const std::string& name) {
  return FindHostProgram(name, HostSearchPath());
}

ProcessSpec ToolProcess(const std::string& program, const std::vector<std::string>& args) {
  ProcessSpec spec;
  spec.argv = {program};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = {"PATH=" + HostSearchPath(), "MTOOLSRC=/dev/null", "LC_ALL=C"};
  if (const char* tz = std::getenv("TZ")) spec.env.push_back(std::string("TZ=") + tz);
  spec.in = ProcessSpec::kNullDevice;
  return spec;
}

std::vector<ToolResult> RunTools(const std::vector<ToolCall>& calls) {
  std::vector<ToolResult> results(calls.size());
  std::vector<std::unique_ptr<ChildProcess>> children(calls.size());
  std::vector<pollfd> fds;
  std::vector<std::string*> sinks;
  for (size_t i = 0; i < calls.size(); ++i) {
    const std::optional<std::string> program = FindTool(calls[i].name);
    if (!program) continue;
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) continue;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
      close(outPipe[0]);
      close(outPipe[1]);
      continue;
    }
    ProcessSpec spec = ToolProcess(*program, calls[i].args);
    spec.out = outPipe[1];
    spec.err = errPipe[1];
    children[i] = std::make_unique<ChildProcess>();
    const bool started = children[i]->Start(spec);
    close(outPipe[1]);
    close(errPipe[1]);
    if (!started) {
      close(outPipe[0]);
      close(errPipe[0]);
      continue;
    }
    fds.push_back({outPipe[0], POLLIN, 0});
    sinks.push_back(&results[i].out);
    fds.push_back({errPipe[0], POLLIN, 0});
    sinks.push_back(&results[i].err);
  }
  size_t open = fds.size();
  char buffer[65536];
  while (open > 0) {
    if (RetryOnSignal([&] { return poll(fds.data(), fds.size(), -1); }) < 0) break;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ReadRetrying(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& f : fds)
    if (f.fd >= 0) close(f.fd);
  for (size_t i = 0; i < calls.size(); ++i) {
    if (!children[i]) continue;
    const ProcessEnd ended = children[i]->Wait();
    results[i].started = ended.started;
    if (ended.started)
      results[i].exitCode = ended.signal != 0 ? 128 + ended.signal : ended.exitCode;
  }
  return results;
}

ToolResult RunTool(const std::string& name, const std::vector<std::string>& args) {
  return RunTools({{name, args}}).front();
}

std::string ImagePath(const std::string& rel) {
  return "::/" + rel;
}

std::vector<Marked> ParseAttributes(const std::string& listing) {
  std::vector<Marked> out;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("::/");
    if (at == std::string::npos || at < 8) continue;
    Marked m;
    m.path = line.substr(at + 3);
    const size_t last = m.path.rfind('/');
    const std::string name = last == std::string::npos ? m.path : m.path.substr(last + 1);
    if (m.path.empty() || name == "." || name == "..") continue;
    if (line[5] == 'S') m.bits |= kFatSystem;
    if (line[6] == 'H') m.bits |= kFatHidden;
    if (line[7] == 'R') m.bits |= kFatReadOnly;
    out.push_back(std::move(m));
  }
  return out;
}

VolumeListing ParseVolumeListing(const std::string& listing) {
  VolumeListing volume;
  std::istringstream lines(listing);
  const std::string labelled = " Volume in drive : is ";
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, labelled.size(), labelled) == 0) {
      volume.label = line.substr(labelled.size());
      while (!volume.label.empty() && volume.label.back() == ' ') volume.label.pop_back();
    }
    if (line == "No files") volume.empty = true;
    const size_t free = line.find(" bytes free");
    if (free != std::string::npos) {
      std::string digits;
      for (char c : line.substr(0, free))
        if (c >= '0' && c <= '9') digits += c;
      volume.freeBytes = std::strtoull(digits.c_str(), nullptr, 10);
    }
  }
  return volume;
}

std::vector<std::pair<std::string, bool>> ParseNames(const std::string& listing,
                                                     const std::string& rel) {
  const std::string prefix = ImagePath(rel.empty() ? rel : rel + "/");
  std::vector<std::pair<std::string, bool>> entries;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    std::string name = line.substr(prefix.size());
    const bool directory = !name.empty() && name.back() == '/';
    if (directory) name.pop_back();
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
      continue;
    entries.emplace_back(std::move(name), directory);
  }
  return entries;
}

std::vector<ToolCall> UnfoldCalls(const std::string& volume, const std::string& rel,
                                  const std::string& dir) {
  const std::string at = ImagePath(rel.empty() ? rel : rel + "/");
  return {{"mdir", {"-i", volume, "-a", "-b", at}},
          {"mattrib", {"-i", volume, at + "*"}},
          {"mcopy", {"-i", volume, "-n", "-m", at + "*", dir + "/"}}};
}

}  // namespace ql
