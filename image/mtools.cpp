#include "image/mtools.h"

#include <cstdlib>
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
  std::vector<ProcessSpec> specs;
  std::vector<size_t> found;  // the calls whose tool is there
  for (size_t i = 0; i < calls.size(); ++i) {
    const std::optional<std::string> program = FindTool(calls[i].name);
    if (!program) continue;
    specs.push_back(ToolProcess(*program, calls[i].args));
    found.push_back(i);
  }
  std::vector<Captured> runs = RunCapturing(specs);
  for (size_t k = 0; k < found.size(); ++k) {
    ToolResult& r = results[found[k]];
    const ProcessEnd& end = runs[k].end;
    r.started = end.started;
    if (end.started) r.exitCode = end.signal != 0 ? 128 + end.signal : end.exitCode;
    r.out = std::move(runs[k].out);
    r.err = std::move(runs[k].err);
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

std::vector<std::pair<std::string, std::string>> ParseLongNames(const std::string& listing) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream lines(listing);
  const auto trimmed = [](std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  };
  for (std::string line; std::getline(lines, line);) {
    // "LONGFI~1 TXT         4 2026-12-19   9:02  Long File Name.txt": the
    // long name two blanks after the time.
    if (line.size() < 14 || line[8] != ' ' || line[0] == ' ') continue;
    size_t colon = line.find(':', 12);
    if (colon == std::string::npos || colon + 3 > line.size()) continue;
    const size_t end = colon + 3;
    if (line.compare(end, 2, "  ") != 0 || end + 2 >= line.size()) continue;
    const std::string name = trimmed(line.substr(0, 8)), ext = trimmed(line.substr(9, 3));
    out.emplace_back(line.substr(end + 2), ext.empty() ? name : name + "." + ext);
  }
  return out;
}

std::vector<ToolCall> UnfoldCalls(const std::string& volume, const std::string& rel,
                                  const std::string& dir) {
  const std::string at = ImagePath(rel.empty() ? rel : rel + "/");
  return {{"mdir", {"-i", volume, "-a", "-b", at}},
          {"mattrib", {"-i", volume, at + "*"}},
          {"mcopy", {"-i", volume, "-n", "-m", at + "*", dir + "/"}},
          {"mdir", {"-i", volume, "-a", at}}};
}

}  // namespace ql
