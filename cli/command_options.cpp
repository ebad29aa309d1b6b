#include "cli/command_options.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "cli/man_page.h"
#include "dos/chain_handoff.h"
#include "dos/dos_name.h"

namespace ql {

OptionParser::OptionParser(ProgramInfo info) : info_(std::move(info)) {}

void OptionParser::Add(const std::string& name, bool takesValue, Take take,
                       const std::string& shortName) {
  options_.push_back({name, shortName, takesValue, std::move(take)});
}

std::string OptionParser::VersionLine() const {
  return info_.name + " (qlsetup) " + info_.version;
}

std::string OptionParser::UsageError(const std::string& message) const {
  return info_.name + ": " + message + "\n" + ManPageUsage(info_.page) + "Try '" + info_.name +
         " --help' for more information.\n";
}

ParsedArguments OptionParser::Fail(const std::string& message) const {
  ParsedArguments line;
  line.exitCode = 2;
  line.output = UsageError(message);
  return line;
}

std::optional<int> EndedByOptions(const ParsedArguments& line) {
  if (line.exitCode) std::fputs(line.output.c_str(), *line.exitCode ? stderr : stdout);
  return line.exitCode;
}

ParsedArguments OptionParser::Parse(int argc, const char* const* argv,
                                    bool operandsEndOptions) const {
  ParsedArguments line;
  bool optionsEnded = false;
  bool dashesSeen = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Among DOS drive arguments, which never start with "--", a long option
    // (and -h, -V) is still one until "--".
    const bool longForm = arg.rfind("--", 0) == 0 || arg == "-h" || arg == "-V";
    const bool mayBeOption =
        !dashesSeen && (!optionsEnded || (longOptionsAmongOperands_ && longForm));
    if (!mayBeOption || arg.size() < 2 || arg[0] != '-') {
      line.operands.push_back(arg);
      if (operandsEndOptions) optionsEnded = true;
      continue;
    }
    if (arg == "--") {
      optionsEnded = dashesSeen = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      line.exitCode = 0;
      line.output = RenderManPageHelp(info_.page);
      return line;
    }
    if (arg == "--version" || arg == "-V") {
      line.exitCode = 0;
      line.output = VersionLine() + "\n";
      return line;
    }
    const size_t eq = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
    const std::string name = arg.substr(0, eq);
    const Option* option = nullptr;
    for (const Option& o : options_)
      if (o.name == name || (!o.shortName.empty() && o.shortName == name)) option = &o;
    if (!option && operandsEndOptions && arg.rfind("--", 0) != 0) {
      // A word with one dash is an operand here: the installer's arguments
      // keep the meaning they have on DOS (only their first character counts).
      line.operands.push_back(arg);
      optionsEnded = true;
      continue;
    }
    if (!option) {
      return Fail((arg.rfind("--", 0) == 0 ? "unrecognized option '" : "invalid option '") + name +
                  "'");
    }
    std::string value;
    if (option->takesValue) {
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        return Fail("option '" + name + "' requires an argument");
      }
    } else if (eq != std::string::npos) {
      return Fail("option '" + name + "' doesn't allow an argument");
    }
    if (const std::string why = option->take(value); !why.empty())
      return Fail(option->takesValue ? option->name + " " + value + ": " + why
                                     : option->name + ": " + why);
  }
  return line;
}

std::optional<std::pair<char, std::string>> SplitDriveAssignment(const std::string& text) {
  if (text.size() < 2 || text[1] != '=' || !std::isalpha(static_cast<unsigned char>(text[0])))
    return std::nullopt;
  return std::make_pair(DosUpper(text[0]), text.substr(2));
}

void DriveOptions::AddTo(OptionParser& parser, bool withCwd, bool withQueue) {
  withQueue_ = withQueue;
  parser.Add("--drive", true, [this](const std::string& value) {
    return Take("--drive", handoff::kDrivePrefix, value, true);
  });
  if (withCwd)
    parser.Add("--cwd", true, [this](const std::string& value) {
      return Take("--cwd", handoff::kCwdPrefix, value, false);
    });
}

std::string DriveOptions::Take(const std::string& option, const std::string& prefix,
                               const std::string& value, bool hostPath) {
  const auto assignment = SplitDriveAssignment(value);
  if (!assignment)
    return hostPath ? "needs L=PATH: a drive letter, '=' and a host folder, such as A=disk1"
                    : "needs L=\\DOS\\PATH: a drive letter, '=' and a DOS directory, such as "
                      "C=\\DISKS\\D1";
  const auto& [letter, path] = *assignment;
  const std::string variable = prefix + std::string(1, letter);
  if (given_.count(variable))
    return "drive " + std::string(1, letter) + ": is given twice" +
           (hostPath && withQueue_ ? std::string("; a queue of disks is one option, such as ") +
                                         letter + "=disk1.img,disk2.img"
                                   : std::string());
  // What a path may be (a folder, a disk image) is the drive map's to say.
  const auto hostPathOf = [](const std::string& given, std::string& set) -> std::string {
    struct stat st {};
    if (stat(given.c_str(), &st) != 0) return "no such file or directory";
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(given, ec);
    if (ec) return "no such file or directory";
    set = absolute.lexically_normal().string();
    if (set.size() > 1 && set.back() == '/') set.pop_back();
    return "";
  };
  std::string set = path;
  struct stat whole {};
  if (hostPath && path.find(',') != std::string::npos && stat(path.c_str(), &whole) != 0) {
    if (!withQueue_) return "a queue of disks (L=DISK1,DISK2,...) is for qlsetup only";
    if (queue_) return "only one drive may hold a queue of disks";
    DiskQueue queue{letter, {}};
    size_t start = 0;
    for (size_t end; start <= path.size(); start = end + 1) {
      end = path.find(',', start);
      if (end == std::string::npos) end = path.size();
      const std::string disk = path.substr(start, end - start);
      std::string absolute;
      if (disk.empty()) return "an empty disk in the queue";
      if (const std::string why = hostPathOf(disk, absolute); !why.empty())
        return disk + ": " + why;
      queue.disks.push_back(absolute);
    }
    set = queue.disks.front();
    queue_ = std::move(queue);
  } else if (hostPath && !path.empty()) {
    const std::filesystem::path parent =
        std::filesystem::absolute(path).lexically_normal().parent_path();
    struct stat st {};
    if (withQueue_ && stat(path.c_str(), &st) != 0 && errno == ENOENT &&
        stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      set = std::filesystem::absolute(path).lexically_normal().string();
      if (set.size() > 1 && set.back() == '/') set.pop_back();
      missing_[letter] = set;
    } else if (const std::string why = hostPathOf(path, set); !why.empty()) {
      return why;
    }
  }
  variables_[variable] = set;
  given_[variable] = option + " " + value;
  return "";
}

void DriveOptions::Export() const {
  for (const auto& [name, value] : variables_) setenv(name.c_str(), value.c_str(), 1);
}

std::string DriveOptions::NameOptions(const std::string& error) const {
  for (const auto& [variable, value] : variables_) {
    const std::string set = variable + "=" + value;
    if (error.rfind(set, 0) == 0) return given_.at(variable) + error.substr(set.size());
    if (error.rfind(variable + ":", 0) == 0)
      return given_.at(variable) + error.substr(variable.size());
  }
  return error;
}

std::vector<std::pair<char, std::string>> DriveOptions::Drives() const {
  std::vector<std::pair<char, std::string>> drives;
  const std::string prefix = handoff::kDrivePrefix;
  for (const auto& [variable, value] : variables_)
    if (variable.rfind(prefix, 0) == 0 && !value.empty())
      drives.emplace_back(variable.back(), value);
  return drives;
}

unsigned DestinationDrives(const std::vector<std::string>& args) {
  if (args.size() != 2 || args[1].empty()) return 0;
  const char c = args[1][0];
  if (c >= 'a' && c <= 'z') return 1u << (c - 'a');
  if (c >= 'A' && c <= 'Z') return 1u << (c - 'A');
  return 0;
}

}  // namespace ql
