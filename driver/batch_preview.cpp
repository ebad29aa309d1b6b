#include "driver/batch_preview.h"

#include <cstring>

#include "batch/install_batch.h"
#include "driver/menu.h"
#include "driver/run.h"
#include "media/read_install_list.h"
#include "media/run_context.h"
#include "term/scripted_display.h"

namespace ql {

std::string WriteInstallBatchForKey(Dos& dos, char key, char source, char dest) {
  ScriptedDisplay keys(std::string(1, key));
  Console console(&keys);
  RunContext ctx(console, dos);
  try {
    StartRun(ctx, source, dest);
    ReadInstallList(ctx);
    OpenInstallBatch(ctx);
    RunMenu(ctx);
    FinishInstallBatch(ctx);
  } catch (const ProgramExit&) {
    return std::string(ctx.fatalMessage, strnlen(ctx.fatalMessage, sizeof ctx.fatalMessage));
  } catch (const KeysUsedUp&) {
    return std::string("the key ") + key +
           " does not end the menu on this disk: it chooses nothing or opens a sub-screen";
  }
  return "";
}

}  // namespace ql
