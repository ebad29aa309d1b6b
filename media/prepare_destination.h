#pragma once

#include "media/run_context.h"

namespace ql {

// Creates \EMTEX and \EMTEX\BIN for a first disk; checks an earlier
// installation and its environment for a later one.
void PrepareDestination(RunContext& ctx);

}  // namespace ql
