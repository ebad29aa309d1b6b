// A picture of one screen as SVG: the 16 colours of the PC text palette on
// black, box lines and blocks drawn as shapes edge to edge, other characters
// in a monospace font at fixed cell positions.
#pragma once

#include <string>

#include "term/frame_file.h"

namespace ql {

constexpr int kCellWidth = 12;  // pixels of one character cell
constexpr int kCellHeight = 24;

struct SvgOptions {
  bool showCursor = true;  // an underline in the cell's colour, as on a PC
};

// "#RRGGBB" of a palette colour 0-15.
const char* PaletteColour(int colour);

std::string RenderScreenSvg(const FrameImage& frame, const SvgOptions& options = {});

}  // namespace ql
