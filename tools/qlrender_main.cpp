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

#include "tools/frame_file.h"
#include "tools/screen_svg.h"
#include "tools/svg_to_png.h"

namespace {

constexpr const char* kUsage =
    "usage: qlrender [--frame N] [--no-cursor] [--png PNG_FILE] FRAMES_FILE SVG_FILE\n";

int Usage(const std::string& why) {
  std::cerr << "qlrender: " << why << "\n" << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int frameIndex = -1;
  ql::SvgOptions options;
  std::string pngPath;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--frame" || arg == "--png") {
      if (i + 1 >= argc) return Usage(arg + " needs a value");
      const std::string value = argv[++i];
      if (arg == "--png") {
        pngPath = value;
        continue;
      }
      try {
        size_t used = 0;
        frameIndex = std::stoi(value, &used);
        if (used != value.size() || frameIndex == 0) throw std::invalid_argument(value);
      } catch (const std::exception&) {
        return Usage("--frame needs a non-zero number");
      }
    } else if (arg == "--no-cursor") {
      options.showCursor = false;
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage("unknown option " + arg);
    } else {
      files.push_back(arg);
    }
  }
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
