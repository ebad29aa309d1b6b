#include "shell/front_end.h"

#include <cctype>
#include <filesystem>
#include <set>

#include "dos/chain_handoff.h"
#include "dos/dos_name.h"

extern char** environ;

namespace ql {

namespace fs = std::filesystem;

namespace {

bool IsDriveArgument(const std::string& arg) {
  return !arg.empty() && std::isalpha(static_cast<unsigned char>(arg[0])) &&
         (arg.size() == 1 || arg[1] == ':');
}

// A word as a shell reads it back.
std::string Quoted(const std::string& word) {
  if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789-_=./,:+@%") == std::string::npos)
    return word;
  std::string out = "'";
  for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool LooksLikeImage(const std::string& path) {
  const std::string ext = DosUpper(fs::path(path).extension().string());
  return ext == ".IMG" || ext == ".IMA" || ext == ".VHD";
}

}  // namespace

std::optional<std::string> HostPathArguments(const std::vector<std::string>& args,
                                             const std::vector<std::string>& operands,
                                             const DriveOptions& drives) {
  // An empty argument is a missing one, which the installer refuses.
  if (operands.size() != 2 || operands[0].empty() || operands[1].empty() ||
      (IsDriveArgument(operands[0]) && IsDriveArgument(operands[1])))
    return std::nullopt;
  // The options as given: the command line less its two arguments, taken
  // from its end.
  std::vector<std::string> kept = args;
  for (size_t o = operands.size(); o-- > 0;)
    for (size_t i = kept.size(); i-- > 0;)
      if (kept[i] == operands[o]) {
        kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
  if (!kept.empty() && kept.back() == "--") kept.pop_back();
  std::set<char> used;
  for (const auto& [letter, path] : drives.Drives()) used.insert(letter);
  if (drives.Queue()) used.insert(drives.Queue()->letter);
  for (const std::string& arg : operands)
    if (IsDriveArgument(arg)) used.insert(DosUpper(arg[0]));
  const char* const roles[] = {"source", "destination"};
  std::string message, mapping, letters;
  for (size_t i = 0; i < 2; ++i) {
    const std::string& arg = operands[i];
    if (IsDriveArgument(arg)) {
      letters += (i ? " " : "") + Quoted(arg);
      continue;
    }
    char letter = 'Z';
    for (const char c : std::string(i == 0 ? "ABDEFGHIJ" : "CDEFGHIJK"))
      if (!used.count(c)) {
        letter = c;
        break;
      }
    used.insert(letter);
    message +=
        "qlsetup: the " + std::string(roles[i]) + " " + arg + " is a host path, not a DOS drive\n";
    mapping += " --drive " + Quoted(std::string(1, letter) + "=" + arg);
    letters += (i ? " " : "") + std::string(1, static_cast<char>(std::tolower(letter)));
  }
  std::string command = "qlsetup";
  for (const std::string& word : kept) command += " " + Quoted(word);
  return message +
         "qlsetup: SOURCE and DESTINATION are DOS drives (a, a: or a:\\path); map host folders "
         "and images as drives first: " +
         command + mapping + " " + letters + "\nTry 'qlsetup --help' for more information.\n";
}

std::map<char, std::vector<std::string>> MappedDrives(const DriveOptions& drives) {
  std::map<char, std::vector<std::string>> mapped;
  const std::string prefix = handoff::kDrivePrefix;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind(prefix, 0) != 0 || entry.size() < prefix.size() + 3 ||
        entry[prefix.size() + 1] != '=')
      continue;
    const char letter = DosUpper(entry[prefix.size()]);
    if (letter < 'A' || letter > 'Z' || entry.size() == prefix.size() + 2) continue;
    mapped[letter] = {entry.substr(prefix.size() + 2)};
  }
  if (const auto& queue = drives.Queue()) mapped[queue->letter] = queue->disks;
  return mapped;
}

std::optional<std::string> SharedDrivePaths(
    const std::map<char, std::vector<std::string>>& drives) {
  struct Place {
    char letter;
    fs::path path;
  };
  std::vector<Place> places;
  for (const auto& [letter, paths] : drives)
    for (const std::string& path : paths) {
      std::error_code ec;
      fs::path canonical = fs::weakly_canonical(path, ec);
      places.push_back({letter, ec ? fs::path(path).lexically_normal() : canonical});
    }
  const auto inside = [](const fs::path& inner, const fs::path& outer) {
    const std::string o = outer.string(), i = inner.string();
    return i.size() > o.size() && i.compare(0, o.size(), o) == 0 &&
           (o.back() == '/' || i[o.size()] == '/');
  };
  for (const Place& a : places)
    for (const Place& b : places) {
      if (a.letter == b.letter) continue;
      const std::string name = std::string("drives ") + a.letter + ": and " + b.letter + ":";
      if (a.letter < b.letter && a.path == b.path)
        return name + " are the same host folder or image, " + a.path.string() +
               ": give each drive its own";
      if (inside(b.path, a.path))
        return std::string("drive ") + b.letter + ": (" + b.path.string() + ") lies inside drive " +
               a.letter + ": (" + a.path.string() +
               "): give each drive a folder or image of its own, neither inside another";
    }
  return std::nullopt;
}

bool MakeMissingDestination(const DriveOptions& drives, const std::vector<std::string>& operands,
                            std::string& note, std::string& error) {
  const char destination =
      operands.size() == 2 && IsDriveArgument(operands[1]) ? DosUpper(operands[1][0]) : 0;
  for (const auto& [letter, path] : drives.Missing()) {
    const std::string drive = std::string("--drive ") + letter + "=" + path;
    if (letter != destination) {
      error = drive + ": no such file or directory";
      return false;
    }
    if (LooksLikeImage(path)) {
      error = drive +
              ": no such disk image; make a blank one first (see the README), such as\n"
              "  truncate -s 100M " +
              Quoted(path) + " && mformat -i " + Quoted(path) + " -T 204800 -h 16 -s 63 ::";
      return false;
    }
    std::error_code ec;
    if (!fs::create_directory(path, ec) && ec) {
      error = drive + ": cannot make the folder: " + ec.message();
      return false;
    }
    note = "made the folder " + path + " for drive " + std::string(1, letter) + ":";
  }
  return true;
}

int FrontEndExitCode(const FrontEndEnd& end) {
  // A program of the chain ended by signal N: the interpreter's 128+N.
  if (end.lastLevel > 128) return end.lastLevel;
  if (end.lastLevel != 4) return 2;
  return end.allInstalled ? 0 : 1;
}

}  // namespace ql
