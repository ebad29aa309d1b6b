// What the chain rests on, shared by the installer, which writes the install
// batch, and the front end, which runs it: the first five lines of every
// install batch and the byte after them.
#pragma once

#include <cstdint>
#include <string_view>

namespace ql {

// Lines 1 to 5 of every install batch, without their line ends (13 10 on
// the disk). The interpreter started the installer from line 5 and reads on
// at the byte after it, in whatever file the run leaves: these lines keep
// their length on every run.
inline constexpr std::string_view kInstallBatchStartLines[] = {
    "@echo off", "rem Quillet installation batch", "rem will be overwritten at EACH call",
    "rem of ql____p.exe", "ql____p %1 %2"};

// The byte after line 5, the first of line 6: where the interpreter reads on.
inline constexpr std::uint64_t kInstallBatchReadOn = [] {
  std::uint64_t bytes = 0;
  for (std::string_view line : kInstallBatchStartLines) bytes += line.size() + 2;
  return bytes;
}();
static_assert(kInstallBatchReadOn == 116);

}  // namespace ql
