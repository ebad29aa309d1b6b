#include "cli/program_start.h"

#include <utility>

#include "host/process.h"

namespace ql {

ProgramStart::ProgramStart(ProgramInfo info, Settings settings) : parser_(std::move(info)) {
  // The chain writes to pipes it keeps going after.
  KeepWriteFailuresAsErrors(true);
  drives_.AddTo(parser_, settings.withCwd, settings.withQueue);
  if (settings.longOptionsAmongOperands) parser_.AcceptLongOptionsAmongOperands();
}

std::optional<int> ProgramStart::Parse(int argc, const char* const* argv) {
  line_ = parser_.Parse(argc, argv, true);
  if (const std::optional<int> code = EndedByOptions(line_)) return code;
  drives_.Export();
  return std::nullopt;
}

}  // namespace ql
