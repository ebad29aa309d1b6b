#include "shell/program_table.h"

#include "dos/dos_name.h"
#include "shell/command_line.h"

namespace ql {

ProgramTable ProgramTable::Build(const std::string& installerPath, std::string_view setting,
                                 std::string& warning) {
  ProgramTable table;
  table.entries_["QL____P"] = {ProgramKind::Installer, installerPath, false};
  table.entries_["ARJ"] = {ProgramKind::Arj, "arj", false};
  table.entries_["UNZIP"] = {ProgramKind::Unzip, "unzip", false};
  // ask.exe is a DOS file of the distribution; without it DOS would not run it.
  table.entries_["ASK"] = {ProgramKind::Ask, "", true};

  std::size_t start = 0;
  while (start < setting.size()) {
    std::size_t end = setting.find(';', start);
    if (end == std::string_view::npos) end = setting.size();
    const std::string_view item = Trim(setting.substr(start, end - start));
    start = end + 1;
    if (item.empty()) continue;
    const std::size_t eq = item.find('=');
    std::string name = eq == std::string_view::npos ? "" : DosUpper(Trim(item.substr(0, eq)));
    if (const std::size_t dot = name.find('.'); dot != std::string::npos) name.resize(dot);
    const std::string host =
        eq == std::string_view::npos ? "" : std::string(Trim(item.substr(eq + 1)));
    if (name.empty() || host.empty() || name.find_first_of("\\/:*?") != std::string::npos) {
      if (!warning.empty()) warning += "; ";
      warning += "QLSETUP_PROGRAMS: ignored \"" + std::string(item) + "\"";
      continue;
    }
    // Another DOS name for arj or unzip gets their confinement as well.
    const std::string file = host.substr(host.rfind('/') + 1);
    const ProgramKind kind = file == "arj"     ? ProgramKind::Arj
                             : file == "unzip" ? ProgramKind::Unzip
                                               : ProgramKind::Host;
    table.entries_[name] = {kind, host, false};
  }
  return table;
}

const ProgramEntry* ProgramTable::Find(std::string_view baseName) const {
  auto it = entries_.find(DosUpper(baseName));
  return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace ql
