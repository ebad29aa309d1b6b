#pragma once

#include "media/run_context.h"

namespace ql {

// The menu: one key at a time until a choice ends it. Sets ctx.choiceKind
// and ctx.selection and returns the choice (never None).
ChoiceKind RunMenu(RunContext& ctx);

}  // namespace ql
