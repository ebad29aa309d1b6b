#include "batch/install_batch.h"

namespace ql {

void OpenInstallBatch(RunContext&) {}
void FinishInstallBatch(RunContext&) {}
void WriteErrorTrailer(RunContext&) {}

}  // namespace ql
