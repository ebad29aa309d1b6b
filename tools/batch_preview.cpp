#include "tools/batch_preview.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "dos/dos_name.h"
#include "driver/batch_preview.h"
#include "host/temp_folder.h"
#include "tools/host_drives.h"

namespace ql {

BatchPreview PreviewInstallBatch(const std::filesystem::path& disk, char key, char source,
                                 char dest) {
  BatchPreview preview;
  source = DosUpper(source);
  dest = DosUpper(dest);
  // The destination as a first disk prepares it: \EMTEX\BIN, nothing else.
  TempFolder destination;
  std::filesystem::create_directories(destination.path() / "EMTEX" / "BIN");
  HostDrives drives;
  drives.Map(source, disk);
  drives.Map(dest, destination.path());
  std::unique_ptr<Dos> dos = drives.CreateDos(preview.error);
  if (!dos) return preview;

  preview.error = WriteInstallBatchForKey(*dos, key, source, dest);
  if (!preview.error.empty()) return preview;

  const std::filesystem::path batch =
      drives.HostPath(std::string(1, dest) + ":\\EMTEX\\BIN\\QLSETUP.BAT");
  std::ifstream in(batch, std::ios::binary);
  if (batch.empty() || !in) {
    preview.error = "the installer wrote no install batch";
    return preview;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  preview.bytes = bytes.str();
  preview.ok = true;
  return preview;
}

}  // namespace ql
