// qlrender: a picture of one screen from a QLSETUP_SCREEN frames file.
//   qlrender [--frame N] [--no-cursor] [--png PNG_FILE] FRAMES_FILE SVG_FILE
// N counts the frames of the file from 1 (negative: from the end, -1 being
// the last, the default). SVG_FILE "-" is standard output.
// Exit codes: 0 done, 1 the file or the picture failed, 2 bad usage.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_options.h"
#include "host/process.h"
#include "qlrender_info.h"
#include "term/frame_file.h"
#include "tools/screen_svg.h"
#include "tools/svg_to_png.h"

namespace {

int Usage(const std::string& why) {
  std::cerr << ql::OptionParser(ql::ThisProgram()).UsageError(why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  ql::KeepWriteFailuresAsErrors(false);
  int frameIndex = -1;
  ql::SvgOptions options;
  std::string pngPath;
  ql::OptionParser parser(ql::ThisProgram());
  parser.Add("--frame", true, [&](const std::string& value) {
    try {
      size_t used = 0;
      frameIndex = std::stoi(value, &used);
      if (used == value.size() && frameIndex != 0) return std::string();
    } catch (const std::exception&) {
    }
    return std::string("needs a non-zero number");
  });
  parser.Add("--png", true, [&](const std::string& value) {
    pngPath = value;
    return std::string();
  });
  parser.Add("--no-cursor", false, [&](const std::string&) {
    options.showCursor = false;
    return std::string();
  });
  const ql::ParsedArguments line = parser.Parse(argc, argv, false);
  if (const std::optional<int> code = ql::EndedByOptions(line)) return *code;
  const std::vector<std::string>& files = line.operands;
  if (files.size() != 2) return Usage("needs a frames file and an SVG file");

  std::ifstream in(files[0], std::ios::binary);
  if (!in) {
    std::cerr << "qlrender: cannot read " << files[0] << "\n";
    return 1;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::vector<ql::FrameImage> frames;
  std::string error;
  if (!ql::ParseFrameFile(bytes.str(), frames, error)) {
    std::cerr << "qlrender: " << files[0] << ": " << error << "\n";
    return 1;
  }
  const int count = static_cast<int>(frames.size());
  const int index = frameIndex > 0 ? frameIndex - 1 : count + frameIndex;
  if (index < 0 || index >= count) {
    std::cerr << "qlrender: " << files[0] << " has " << count << " frame(s), no frame "
              << frameIndex << "\n";
    return 1;
  }

  const std::string svg = ql::RenderScreenSvg(frames[static_cast<size_t>(index)], options);
  if (files[1] == "-") {
    std::cout << svg;
    std::cout.flush();
    if (!std::cout) return 1;
  } else {
    std::ofstream out(files[1], std::ios::binary | std::ios::trunc);
    out << svg;
    out.close();
    if (!out) {
      std::cerr << "qlrender: cannot write " << files[1] << "\n";
      return 1;
    }
  }
  if (!pngPath.empty() && !ql::ConvertSvgToPng(svg, pngPath, error)) {
    std::cerr << "qlrender: " << error << "\n";
    return 1;
  }
  return 0;
}
