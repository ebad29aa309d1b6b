#pragma once

#include "dos/install_batch_start.h"
#include "media/run_context.h"

namespace ql {

// The archivers' lines of the body, "arj x -jycno NAME" and "unzip -x -C -o
// NAME": the switches here, so that what checks an archive runs the same.
inline constexpr char kArjCommand[] = "arj";
inline constexpr char kArjSwitches[] = "x -jycno";
inline constexpr char kUnzipCommand[] = "unzip";
inline constexpr char kUnzipSwitches[] = "-x -C -o";

// Empties the install batch on the destination and writes its header.
void OpenInstallBatch(RunContext& ctx);
// Writes the body for the choice and the trailer, and closes the batch: the
// whole file then replaces the header.
void FinishInstallBatch(RunContext& ctx);
// Called by FatalExit while the batch is open: the error trailer, then close.
void WriteErrorTrailer(RunContext& ctx);

}  // namespace ql
