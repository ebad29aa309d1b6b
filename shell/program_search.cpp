#include "shell/program_search.h"

#include <vector>

#include "dos/dos_name.h"
#include "dos/dos_path.h"
#include "shell/command_line.h"

namespace ql {

namespace {

std::optional<FoundProgram> FindIn(const DosMachine& dos, const std::string& dir,
                                   std::string_view name) {
  const std::string upper = DosUpper(name);
  const std::size_t dot = upper.find('.');
  std::vector<std::string> candidates;
  if (dot == std::string::npos) {
    for (const char* ext : {".COM", ".EXE", ".BAT"}) candidates.push_back(upper + ext);
  } else {
    const std::string ext = upper.substr(dot + 1);
    if (ext != "COM" && ext != "EXE" && ext != "BAT") return std::nullopt;
    candidates.push_back(upper);
  }
  for (const std::string& candidate : candidates) {
    const auto found =
        dos.Find(JoinDosPath(dir, candidate), kAttrReadOnly | kAttrHidden | kAttrSystem);
    if (found.empty()) continue;
    const std::string& entryName = found.front().name;
    FoundProgram program;
    program.dosPath = JoinDosPath(dir, entryName);
    program.hostPath = found.front().hostPath;
    program.extension = entryName.substr(entryName.rfind('.') + 1);
    return program;
  }
  return std::nullopt;
}

}  // namespace

std::optional<FoundProgram> FindDosProgram(const DosMachine& dos, std::string_view word) {
  if (word.empty() || HasDosWildcard(word)) return std::nullopt;
  const DosPathParts parts = SplitDosPath(word);
  if (parts.name.empty()) return std::nullopt;
  if (!parts.dir.empty()) return FindIn(dos, parts.dir, parts.name);
  if (auto here = FindIn(dos, "", parts.name)) return here;
  const std::string path = dos.GetEnv("PATH").value_or("");
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find(';', start);
    if (end == std::string::npos) end = path.size();
    const std::string dir(Trim(std::string_view(path).substr(start, end - start)));
    start = end + 1;
    if (dir.empty()) continue;
    if (auto found = FindIn(dos, dir, parts.name)) return found;
  }
  return std::nullopt;
}

std::string ProgramBaseName(std::string_view word) {
  std::string name = DosUpper(SplitDosPath(word).name);
  if (const std::size_t dot = name.find('.'); dot != std::string::npos) name.resize(dot);
  return name;
}

bool IsProgramName(std::string_view word) {
  const std::string name = DosUpper(SplitDosPath(word).name);
  const std::size_t dot = name.find('.');
  if (dot == std::string::npos) return true;
  const std::string ext = name.substr(dot + 1);
  return ext == "COM" || ext == "EXE";
}

}  // namespace ql
