#include "media/prepare_destination.h"

namespace ql {

void PrepareDestination(RunContext&) {}

}  // namespace ql
