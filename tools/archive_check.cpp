#include "tools/archive_check.h"

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "dos/dos_name.h"
#include "host/process.h"

namespace ql {
namespace {

struct Run {
  bool started = false;
  int exitCode = -1;
  std::string out;
};

// A host archiver, its output read whole.
Run CaptureArchiver(const std::string& program, const std::vector<std::string>& args) {
  Run run;
  const char* hostPath = std::getenv("PATH");
  const std::optional<std::string> found =
      FindHostProgram(program, hostPath ? hostPath : "/usr/bin:/bin");
  if (!found) return run;
  ProcessSpec spec;
  spec.argv = {*found};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = {"PATH=/usr/bin:/bin", "LANG=C"};
  spec.in = ProcessSpec::kNullDevice;
  Capture together;
  together.errorsWithOutput = true;
  Captured ran = RunCapturing(spec, together);
  run.started = ran.end.started;
  run.exitCode = ran.end.signal ? -1 : ran.end.exitCode;
  run.out = std::move(ran.out);
  return run;
}

// Why the installer would not install an entry of this name, or empty.
std::string NotInstalled(const std::string& name, bool link) {
  if (link) return "a link";
  if (!name.empty() && (name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':')))
    return "an absolute name";
  std::stringstream parts(name);
  for (std::string part; std::getline(parts, part, '/');) {
    if (part == "..") return "leads outside the drive";
    if (part.empty() || part == ".") continue;
    if (IsDosDeviceName(part)) return "a device name, which DOS cannot hold";
    if (!IsValidDosName(DosUpper(part))) return "a name DOS cannot hold";
  }
  return {};
}

}  // namespace

std::vector<Finding> CheckArchive(const std::filesystem::path& hostPath) {
  std::vector<Finding> findings;
  const std::string file = hostPath.string();
  const std::string ext = DosUpper(hostPath.extension().string());
  const bool zip = ext == ".ZIP";
  const Run test =
      zip ? CaptureArchiver("unzip", {"-tqq", file}) : CaptureArchiver("arj", {"t", file, "-y"});
  if (test.started && test.exitCode != 0) {
    std::string first = test.out.substr(0, test.out.find('\n'));
    findings.push_back({file, 0, "damaged-archive",
                        std::string("the archive is damaged: ") + (zip ? "unzip -t" : "arj t") +
                            " fails" + (first.empty() ? "" : " (" + ShownName(first) + ")") +
                            ", so choosing it installs nothing or part of it"});
    return findings;
  }
  // Every entry with its name as stored ("/" between its parts, a folder's
  // ending in "/" when the archiver says so), and whether it is a folder or
  // a link.
  struct Listed {
    std::string name;
    bool folder = false, link = false;
  };
  std::vector<Listed> entries;
  if (zip) {
    // zipinfo's long listing: the mode first (l for a link), the name last.
    const Run list = CaptureArchiver("unzip", {"-Z", file});
    std::istringstream lines(list.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.size() < 11 || std::string("-dl").find(line[0]) == std::string::npos ||
          line.find_first_not_of("-rwxdlsStT", 1) != 10)
        continue;
      std::istringstream fields(line);
      std::string field;
      for (int i = 0; i < 8 && fields >> field; ++i) {
      }
      std::string name;
      std::getline(fields, name);
      name.erase(0, name.find_first_not_of(' '));
      if (name.empty()) continue;
      entries.push_back({name, name.back() == '/', line[0] == 'l'});
    }
  } else {
    // arj's verbose listing: "001) NAME", then a line whose eighth field is
    // the entry's attributes (a Unix mode for entries made on Unix).
    const Run list = CaptureArchiver("arj", {"v", file, "-y"});
    std::istringstream lines(list.out);
    for (std::string line; std::getline(lines, line);) {
      const size_t close = line.find(") ");
      if (close == 0 || close == std::string::npos || line.find_first_not_of("0123456789") != close)
        continue;
      Listed entry;
      entry.name = line.substr(close + 2);
      for (char& c : entry.name)
        if (c == '\\') c = '/';
      std::string details, field;
      std::getline(lines, details);
      std::istringstream fields(details);
      for (int i = 0; i < 8 && fields >> field; ++i) {
      }
      entry.folder = (field.size() == 10 && field[0] == 'd') ||
                     (!entry.name.empty() && entry.name.back() == '/');
      entry.link = field.size() == 10 && field[0] == 'l';
      if (!entry.name.empty()) entries.push_back(std::move(entry));
    }
  }

  std::map<std::string, std::string> files;  // upper-case name: as written
  std::set<std::string> folders;
  for (const Listed& entry : entries) {
    const std::string& name = entry.name;
    const std::string why = NotInstalled(name, entry.link);
    const auto add = [&](const std::string& reason) {
      findings.push_back({file, 0, "entry-not-installed",
                          "the entry " + Quote(name) + " is not installed: " + reason});
    };
    if (!why.empty()) {
      add(why);
      continue;
    }
    const std::string upper = DosUpper(name.back() == '/' ? name.substr(0, name.size() - 1) : name);
    for (size_t slash = upper.find('/'); slash != std::string::npos;
         slash = upper.find('/', slash + 1))
      folders.insert(upper.substr(0, slash));
    if (entry.folder) {
      folders.insert(upper);
      continue;
    }
    const auto [it, inserted] = files.emplace(upper, name);
    if (!inserted) add("its name differs only in case from " + Quote(it->second));
  }
  for (const auto& [upper, name] : files)
    if (folders.count(upper))
      findings.push_back({file, 0, "entry-not-installed",
                          "the entry " + Quote(name) +
                              " is not installed: clashes with a directory of the same name"});
  return findings;
}

}  // namespace ql
