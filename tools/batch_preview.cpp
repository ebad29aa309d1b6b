#include "tools/batch_preview.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "batch/install_batch.h"
#include "dos/dos_name.h"
#include "driver/menu.h"
#include "driver/run.h"
#include "media/read_install_list.h"
#include "media/run_context.h"
#include "tools/host_drives.h"
#include "tools/list_reading.h"
#include "tools/scripted_display.h"
#include "tools/temp_folder.h"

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

  ScriptedDisplay keys(std::string(1, key));
  Console console(&keys);
  RunContext ctx(console, *dos);

  try {
    StartRun(ctx, source, dest);
    ReadInstallList(ctx);
    OpenInstallBatch(ctx);
    RunMenu(ctx);
    FinishInstallBatch(ctx);
  } catch (const ProgramExit&) {
    preview.error = FieldText(ctx.fatalMessage);
    return preview;
  } catch (const KeysUsedUp&) {
    preview.error = std::string("the key ") + key +
                    " does not end the menu on this disk: it chooses nothing or opens a sub-screen";
    return preview;
  }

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
