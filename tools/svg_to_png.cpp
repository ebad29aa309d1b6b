#include "tools/svg_to_png.h"

#include <cstdlib>
#include <optional>

#include "host/process.h"

namespace ql {

std::string FindSvgConverter() {
  const char* path = std::getenv("PATH");
  return FindHostProgram("rsvg-convert", path ? path : "/usr/bin:/bin").value_or("");
}

bool ConvertSvgToPng(const std::string& svg, const std::string& pngPath, std::string& error) {
  const std::string converter = FindSvgConverter();
  if (converter.empty()) {
    error = "rsvg-convert not found (Debian package librsvg2-bin)";
    return false;
  }
  ProcessSpec spec;
  spec.argv = {converter, "--format", "png", "--output", pngPath};
  spec.env = CurrentEnvironment();
  Capture fed;
  fed.input = svg;
  const Captured ran = RunCapturing(spec, fed);
  const ProcessEnd& ended = ran.end;
  if (!ended.started) {
    error = "cannot start " + converter;
    return false;
  }
  if (ended.signal != 0 || ended.exitCode != 0) {
    error = converter + " failed on " + pngPath + (ran.err.empty() ? "" : ": " + ran.err);
    while (!error.empty() && error.back() == '\n') error.pop_back();
    return false;
  }
  return true;
}

}  // namespace ql
