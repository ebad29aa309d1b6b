#include "driver/menu.h"

#include <cstring>
#include <string>
#include <string_view>

#include "media/fatal_exit.h"
#include "screen/banner.h"

namespace ql {
namespace {

constexpr int kHelpKey = '?' - 64;  // -1
constexpr int kQuitKey = 'Q' - 64;  // 17
constexpr int kDirectoryKey = 'V' - 64;
constexpr int kDescriptionsKey = 'W' - 64;
constexpr int kEverythingKey = 'Y' - 64;

constexpr char kInputEnded[] = "qlsetup: no key to read: input ended before a choice";

struct OptionRow {
  int row;
  const char* label;
  const char* text;
};

constexpr OptionRow kOptions[] = {
    {18, "?", "  Help on this installation program"},
    {19, "V", "  Directory of Quillet disk"},
    {20, "W", "  Descriptions on Quillet disk"},
    {21, "Q", "  Quit without installing anything"},
    {22, "Y", "  Install Everything on this disk"},
};
constexpr int kEverythingOptionRow = 22;

// Fields of the install list are shown as they were read, never past their
// buffer even if the reader left one unterminated.
template <size_t N>
void PutField(Console& console, const char (&field)[N]) {
  console.PutBytes(std::string_view(field, strnlen(field, N)));
}

void PutLiteral(Console& console, const char* text) {
  console.PutBytes(std::string_view(text, std::strlen(text)));
}

// A key, or the end of the run when no key will ever come: waiting on would
// loop for ever, and the batch must not go on with the choice unmade.
int ReadKey(RunContext& ctx, const std::string& keys) {
  const int key = ctx.console.ReadKeyEcho(keys);
  if (key < 0) FatalExit(ctx, kInputEnded, 1);
  return key;
}

// The keys that do something at the menu, for a display that reads them
// out: "A, B, ?, V, W, Q, Y".
std::string MenuKeys(const InstallList& list) {
  std::string keys;
  for (int i = 1; i <= list.entryCount && i <= kMaxEntries; ++i)
    keys += std::string(1, static_cast<char>(64 + i)) + ", ";
  for (const OptionRow& option : kOptions) {
    if (option.row == kEverythingOptionRow && list.scriptsOnly) continue;
    keys += std::string(option.label) + ", ";
  }
  keys.resize(keys.size() - 2);
  return keys;
}

void DrawMenu(RunContext& ctx) {
  Console& console = ctx.console;
  const InstallList& list = ctx.installList;
  console.MoveCursor(10, 10);
  console.SetTextColour(11);
  PutField(console, list.title);

  for (int i = 1; i <= list.entryCount && i <= kMaxEntries; ++i) {
    console.MoveCursor(1, 11 + i);
    console.SetTextColour(11);
    console.PutText("%c", 64 + i);
    console.MoveCursor(4, 11 + i);
    console.SetTextColour(7);
    PutField(console, list.entries[i].description);
  }

  for (const OptionRow& option : kOptions) {
    if (option.row == kEverythingOptionRow && list.scriptsOnly) continue;
    console.MoveCursor(41, option.row);
    console.SetTextColour(11);
    PutLiteral(console, option.label);
    console.SetTextColour(7);
    console.MoveCursor(42, option.row);
    PutLiteral(console, option.text);
  }

  console.MoveCursor(1, 23);
  console.SetTextColour(11);
  PutLiteral(console, "Type your choice : ");
  console.SetTextColour(7);
  ctx.menuDrawn = true;
}

void ShowSubScreen(RunContext& ctx, int selection) {
  Console& console = ctx.console;
  console.ClearScreen();
  DrawBanner(ctx);
  DrawDiskId(ctx);
  console.MoveCursor(1, 10);
  if (selection == kHelpKey)
    ShowHelp(ctx);
  else if (selection == kDirectoryKey)
    ctx.dos.RunCommand("dir", console);
  else
    ctx.dos.RunCommand("type descript.ion", console);

  console.MoveCursor(51, 24);
  console.SetTextColour(1);
  PutLiteral(console, "Press a key when ready....");
  ReadKey(ctx, "any key");
  console.ClearScreen();
  DrawBanner(ctx);
  DrawDiskId(ctx);
}

ChoiceKind Judge(RunContext& ctx, int selection) {
  const InstallList& list = ctx.installList;
  switch (selection) {
    case kQuitKey:
      return ChoiceKind::Quit;
    case kEverythingKey:
      return list.scriptsOnly ? ChoiceKind::None : ChoiceKind::Everything;
    case kHelpKey:
    case kDirectoryKey:
    case kDescriptionsKey:
      ShowSubScreen(ctx, selection);
      return ChoiceKind::None;
    default:
      break;
  }
  if (selection < 1 || selection > list.entryCount || selection > kMaxEntries)
    return ChoiceKind::None;
  if (list.scriptsOnly || list.entries[selection].scriptName[0] != '-') return ChoiceKind::Script;
  return ChoiceKind::Archive;
}

}  // namespace

ChoiceKind RunMenu(RunContext& ctx) {
  ctx.choiceKind = ChoiceKind::None;
  while (ctx.choiceKind == ChoiceKind::None) {
    DrawMenu(ctx);
    int key = ReadKey(ctx, MenuKeys(ctx.installList));
    if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
    ctx.selection = key - 64;
    ctx.choiceKind = Judge(ctx, ctx.selection);
  }
  ctx.console.MoveCursor(1, 24);
  if (ctx.choiceKind == ChoiceKind::Everything) ctx.selection = kEverythingRow;
  return ctx.choiceKind;
}

}  // namespace ql
