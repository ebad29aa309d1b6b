#include "screen/banner.h"

#include <cstring>
#include <string_view>

#include "screen/font.h"
#include "screen/frame.h"

namespace ql {
namespace {

// Texts are written as they stand: a "%" in an address means nothing.
void PutAt(Console& console, int column, int row, const char* text) {
  console.MoveCursor(column, row);
  console.PutBytes(std::string_view(text, std::strlen(text)));
}

struct WordLetter {
  int16_t column;
  char key;
  int16_t colour;
};

// Q u i l l e t; the two l's are one glyph drawn twice.
constexpr WordLetter kBannerWord[] = {
    {3, 'Q', 1}, {8, 'V', 2}, {14, 'I', 3}, {17, 'L', 4}, {19, 'L', 5}, {23, 'E', 6}, {28, 'T', 7},
};

constexpr const char* kHelpLines[] = {
    "This intallation program requires two arguments:\n\r",
    "   qlsetup <source> <destination>\n\r",
    "Only the first letter of the two arguments is read to determine source \n\r",
    "and destination drive. A Quillet floppy must be in the source drive.\n\r",
    "Installation takes place in a directory \\EMTEX on the destination drive.\n\r",
    "In order to install succesfully, environment size must be > 2047. Use\n\r",
    "    SHELL=c:\\command.com /p /e:2048          in CONFIG.SYS\n\r",
    "When installing upgrade disks, check that the destination drive\n\r",
    "contains \\EMTEX\\SET_TEX.BAT, and run it before installation.\n\r",
    "ARJ.EXE and ASK.EXE must be on your PATH (they are on disk 1)\n\r",
};

// A key as the font takes it: the character widened with its sign.
int16_t GlyphKey(char ch) {
  return static_cast<int16_t>(static_cast<signed char>(ch));
}

}  // namespace

void DrawBanner(RunContext& ctx) {
  Console& console = ctx.console;
  DrawFrame(console, 1, 48, 1, 9, 0, 4);
  for (const WordLetter& letter : kBannerWord)
    DrawBigGlyph(console, letter.column, 2, GlyphKey(letter.key), letter.colour);

  console.SetTextColour(14);
  PutAt(console, 53, 2, "Brimwellian");
  PutAt(console, 56, 3, "T e X");
  PutAt(console, 59, 4, "Scriptorium");

  console.SetTextColour(11);
  PutAt(console, 53, 6, "Internet mailing list:");
  PutAt(console, 53, 7, ctx.settings.mailingListAddress);
  PutAt(console, 53, 8, "Support:");
  PutAt(console, 53, 9, ctx.settings.supportAddress);
}

void DrawDiskId(RunContext& ctx) {
  const char d1 = ctx.installList.diskId[0];
  const char d2 = ctx.installList.diskId[1];
  // A leading 0 is not drawn; the second character keeps its column.
  if (d1 != '0') DrawBigGlyph(ctx.console, 38, 3, GlyphKey(d1), 11);
  if (d1 != '0' || d2 != '0') DrawBigGlyph(ctx.console, 43, 3, GlyphKey(d2), 11);
}

void ShowHelp(RunContext& ctx) {
  DrawBanner(ctx);
  DrawDiskId(ctx);
  ctx.console.SetTextColour(7);
  ctx.console.MoveCursor(1, 11);
  for (const char* line : kHelpLines)
    ctx.console.PutBytes(std::string_view(line, std::strlen(line)));
}

}  // namespace ql
