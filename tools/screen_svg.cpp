#include "tools/screen_svg.h"

#include "term/cp437.h"
#include "tools/cell_shapes.h"

namespace ql {
namespace {

constexpr const char* kPalette[16] = {
    "#000000", "#0000AA", "#00AA00", "#00AAAA", "#AA0000", "#AA00AA", "#AA5500", "#AAAAAA",
    "#555555", "#5555FF", "#55FF55", "#55FFFF", "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF"};

constexpr int kLine = 2;       // thickness of a box line
constexpr int kDoubleGap = 3;  // distance of each line of a double pair from the centre
constexpr int kBaseline = 18;  // from the top of the cell, for a 20 px font
constexpr int kFontSize = 20;  // DejaVu Sans Mono advances 12 px at this size

class SvgWriter {
 public:
  void Rect(int x, int y, int w, int h, const char* fill, int percent = 100) {
    if (w <= 0 || h <= 0) return;
    out_ += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" width=\"" +
            std::to_string(w) + "\" height=\"" + std::to_string(h) + "\" fill=\"" + fill + "\"";
    if (percent != 100)
      out_ += " fill-opacity=\"" + std::to_string(percent / 100.0).substr(0, 4) + "\"";
    out_ += "/>\n";
  }
  // Rect by its edges.
  void Box(int x0, int y0, int x1, int y1, const char* fill) {
    Rect(x0, y0, x1 - x0, y1 - y0, fill);
  }
  std::string& out() { return out_; }

 private:
  std::string out_;
};

bool IsBlank(char32_t ch) {
  return ch == U' ' || ch == 0x00A0;
}

void AppendXmlChar(std::string& out, char32_t ch) {
  switch (ch) {
    case U'&':
      out += "&amp;";
      return;
    case U'<':
      out += "&lt;";
      return;
    case U'>':
      out += "&gt;";
      return;
    case U'"':
      out += "&quot;";
      return;
    case U'\'':
      out += "&apos;";
      return;
    default:
      break;
  }
  // Characters XML cannot carry at all.
  const bool allowed = (ch >= 0x20 && ch <= 0xD7FF) || (ch >= 0xE000 && ch <= 0xFFFD) ||
                       (ch >= 0x10000 && ch <= 0x10FFFF);
  AppendUtf8(out, allowed ? ch : 0xFFFD);
}

// Single lines run from the centre to the edge; a double line is drawn as the
// outline of a pipe (outer band less its inner band), which gives the corners,
// tees and crossings of the PC's double lines where double arms meet.
void DrawBox(SvgWriter& svg, int x, int y, const BoxArms& arms, const char* fill) {
  const int cx = x + kCellWidth / 2, cy = y + kCellHeight / 2;
  const int right = x + kCellWidth, bottom = y + kCellHeight;
  const int h = kLine / 2, d = kDoubleGap;
  const bool singleAcrossV = arms.left == 1 || arms.right == 1;  // meets a vertical double
  const bool singleAcrossH = arms.up == 1 || arms.down == 1;
  const bool doubleAcrossV = arms.up == 2 || arms.down == 2;  // a horizontal single reaches it
  const bool doubleAcrossH = arms.left == 2 || arms.right == 2;

  // Double arms: outer bands, then their insides cleared.
  for (int pass = 0; pass < 2; ++pass) {
    const char* colour = pass == 0 ? fill : "#000000";
    const int half = pass == 0 ? d + h : d - h;
    const int capH = singleAcrossH ? h : half;  // open end where a single line crosses
    const int capV = singleAcrossV ? h : half;
    if (arms.left == 2) svg.Box(x, cy - half, cx + capH, cy + half, colour);
    if (arms.right == 2) svg.Box(cx - capH, cy - half, right, cy + half, colour);
    if (arms.up == 2) svg.Box(cx - half, y, cx + half, cy + capV, colour);
    if (arms.down == 2) svg.Box(cx - half, cy - capV, cx + half, bottom, colour);
  }
  // Single arms reach over the centre to the far line of a double they meet.
  const int reachH = doubleAcrossV ? d + h : h;
  const int reachV = doubleAcrossH ? d + h : h;
  if (arms.left == 1) svg.Box(x, cy - h, cx + reachH, cy + h, fill);
  if (arms.right == 1) svg.Box(cx - reachH, cy - h, right, cy + h, fill);
  if (arms.up == 1) svg.Box(cx - h, y, cx + h, cy + reachV, fill);
  if (arms.down == 1) svg.Box(cx - h, cy - reachV, cx + h, bottom, fill);
}

}  // namespace

const char* PaletteColour(int colour) {
  return kPalette[colour & 0x0f];
}

std::string RenderScreenSvg(const FrameImage& frame, const SvgOptions& options) {
  const int width = kColumns * kCellWidth, height = frame.rows() * kCellHeight;
  SvgWriter svg;
  std::string& out = svg.out();
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
         "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) +
         " " + std::to_string(height) + "\">\n";
  out += "<g shape-rendering=\"crispEdges\">\n";
  svg.Rect(0, 0, width, height, kPalette[0]);

  for (int r = 1; r <= frame.rows(); ++r) {
    const int y = (r - 1) * kCellHeight;
    for (int c = 1; c <= kColumns; ++c) {
      const int x = (c - 1) * kCellWidth;
      const CellShape shape = ShapeOf(frame.CharAt(c, r));
      const char* fill = PaletteColour(frame.ColourAt(c, r));
      if (shape.kind == CellShape::Kind::Box) {
        DrawBox(svg, x, y, shape.arms, fill);
      } else if (shape.kind == CellShape::Kind::Block) {
        const BlockArea& b = shape.block;
        const bool full = b.x0 == 0 && b.x1 == 8 && b.percent == 100;
        // A run of equal blocks as one rectangle, so no seam shows between cells.
        int run = 1;
        if (full) {
          while (c + run <= kColumns && frame.CharAt(c + run, r) == frame.CharAt(c, r) &&
                 frame.ColourAt(c + run, r) == frame.ColourAt(c, r))
            ++run;
        }
        svg.Rect(x + b.x0 * kCellWidth / 8, y + b.y0 * kCellHeight / 8,
                 (b.x1 - b.x0) * kCellWidth / 8 + (run - 1) * kCellWidth,
                 (b.y1 - b.y0) * kCellHeight / 8, fill, b.percent);
        c += run - 1;
      }
    }
  }
  out += "</g>\n";

  // Text: each run of glyphs of one colour, every character placed at its cell.
  out +=
      "<g font-family=\"DejaVu Sans Mono, Liberation Mono, Courier New, monospace\" font-size=\"" +
      std::to_string(kFontSize) + "\">\n";
  for (int r = 1; r <= frame.rows(); ++r) {
    for (int c = 1; c <= kColumns;) {
      const char32_t ch = frame.CharAt(c, r);
      if (IsBlank(ch) || ShapeOf(ch).kind != CellShape::Kind::Glyph) {
        ++c;
        continue;
      }
      const int colour = frame.ColourAt(c, r);
      std::string xs, chars;
      int k = c;
      for (; k <= kColumns; ++k) {
        const char32_t next = frame.CharAt(k, r);
        if (IsBlank(next) || ShapeOf(next).kind != CellShape::Kind::Glyph ||
            frame.ColourAt(k, r) != colour)
          break;
        if (!xs.empty()) xs += ' ';
        xs += std::to_string((k - 1) * kCellWidth);
        AppendXmlChar(chars, next);
      }
      out += "<text x=\"" + xs + "\" y=\"" + std::to_string((r - 1) * kCellHeight + kBaseline) +
             "\" fill=\"" + PaletteColour(colour) + "\">" + chars + "</text>\n";
      c = k;
    }
  }
  out += "</g>\n";

  if (options.showCursor && frame.column >= 1 && frame.column <= kColumns && frame.row >= 1 &&
      frame.row <= frame.rows()) {
    svg.Rect((frame.column - 1) * kCellWidth, frame.row * kCellHeight - 4, kCellWidth, 2,
             PaletteColour(frame.ColourAt(frame.column, frame.row)));
  }
  out += "</svg>\n";
  return out;
}

}  // namespace ql
