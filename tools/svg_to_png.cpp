#include "tools/svg_to_png.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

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
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) {
    error = "cannot make a pipe";
    return false;
  }
  ProcessSpec spec;
  spec.argv = {converter, "--format", "png", "--output", pngPath};
  spec.env = CurrentEnvironment();
  spec.in = in[0];
  ChildProcess child;
  const bool started = child.Start(spec);
  ::close(in[0]);
  if (started) {
    // A converter that stops reading early must not kill this process.
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    WriteAll(in[1], svg);
    ::sigaction(SIGPIPE, &previous, nullptr);
  }
  ::close(in[1]);
  const ProcessEnd ended = child.Wait();
  if (!ended.started) {
    error = "cannot start " + converter;
    return false;
  }
  if (ended.signal != 0 || ended.exitCode != 0) {
    error = converter + " failed on " + pngPath;
    return false;
  }
  return true;
}

}  // namespace ql
