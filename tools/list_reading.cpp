#include "tools/list_reading.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "dos/dos_name.h"
#include "driver/run.h"
#include "host/temp_folder.h"
#include "media/read_install_list.h"
#include "media/run_context.h"
#include "tools/host_drives.h"

namespace ql {

namespace {

// QUILET*.INS as DOS matches it: the prefix, at most two more characters.
bool LooksLikeInstallList(const std::string& upper) {
  return upper.size() >= 10 && upper.size() <= 12 && upper.rfind("QUILET", 0) == 0 &&
         upper.compare(upper.size() - 4, 4, ".INS") == 0 && upper.find('.') == upper.size() - 4;
}

}  // namespace

std::string FieldText(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

ListReading ReadDiskInstallList(const std::filesystem::path& folder, char letter) {
  ListReading result;
  HostDrives drives;
  drives.Map(letter, folder);
  std::string error;
  std::unique_ptr<Dos> dos = drives.CreateDos(error);
  if (!dos) {
    result.fatalMessage = error;
    return result;
  }
  Console console;
  RunContext ctx(console, *dos);
  // As the installer stands when it reads the list.
  StartRun(ctx, letter, 0);

  char pattern[sizeof ctx.sourceDir + 16];
  std::snprintf(pattern, sizeof pattern, "%squilet*.ins", ctx.sourceDir);
  FindRecord record;
  if (dos->FindFile(pattern, &record, kNormalFiles) == 0) result.fileName = record.name;
  // Every other file that the same search could give, each asked of DOS by
  // its own name: those are the ones DOS sees.
  if (!result.fileName.empty()) result.matches.push_back(result.fileName);
  std::error_code ec;
  std::vector<std::string> others;
  for (const auto& item : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = DosUpper(item.path().filename().string());
    if (!LooksLikeInstallList(name) || name == result.fileName) continue;
    FindRecord one;
    const std::string path = std::string(ctx.sourceDir) + name;
    if (dos->FindFile(path.c_str(), &one, kNormalFiles) == 0) others.push_back(one.name);
  }
  std::sort(others.begin(), others.end());
  others.erase(std::unique(others.begin(), others.end()), others.end());
  result.matches.insert(result.matches.end(), others.begin(), others.end());
  if (!result.fileName.empty())
    result.hostPath = drives.HostPath(std::string(ctx.sourceDir) + result.fileName);

  try {
    ReadInstallList(ctx);
    result.found = true;
  } catch (const ProgramExit&) {
    result.fatalMessage = FieldText(ctx.fatalMessage);
  }
  result.list = ctx.installList;
  return result;
}

InstallList ReadInstallListBytes(const std::string& fileName, const std::string& bytes,
                                 char letter) {
  TempFolder disk;
  {
    std::ofstream out(disk.path() / fileName, std::ios::binary);
    out << bytes;
  }
  return ReadDiskInstallList(disk.path(), letter).list;
}

}  // namespace ql
