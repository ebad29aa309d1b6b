#include "tools/menu_screen.h"

#include <cstdio>

#include "driver/menu.h"
#include "driver/run.h"
#include "media/run_context.h"
#include "term/cp437.h"
#include "tools/host_drives.h"

namespace ql {
namespace {

struct MenuShown {};

// Keeps the first frame, the menu waiting for its key, and stops the menu.
class FirstFrame : public FrameListener {
 public:
  void OnFrame(const Screen& screen) override {
    screen_ = screen;
    throw MenuShown{};
  }
  const Screen& screen() const { return screen_; }

 private:
  Screen screen_;
};

}  // namespace

Screen DrawMenuScreen(const InstallList& list, const std::filesystem::path& folder, char letter) {
  HostDrives drives;
  drives.Map(letter, folder);
  std::string error;
  std::unique_ptr<Dos> dos = drives.CreateDos(error);
  Console console;
  FirstFrame first;
  console.AddFrameListener(&first);
  if (!dos) return console.screen();
  RunContext ctx(console, *dos);
  ctx.installList = list;
  try {
    StartRun(ctx, letter, 0);
    // As the driver leaves the screen for the menu, without the progress
    // marks of a later disk (they depend on the destination, not the disk).
    DrawDiskScreen(ctx);
    RunMenu(ctx);
  } catch (const MenuShown&) {
    return first.screen();
  } catch (const ProgramExit&) {
  }
  return console.screen();
}

std::string ScreenText(const Screen& screen) {
  std::string out;
  for (int r = 1; r <= kRows; ++r) {
    std::string row;
    int used = 0;
    for (int c = 1; c <= kColumns; ++c) {
      const uint8_t ch = screen.At(c, r).ch;
      if (ch != ' ' && ch != 0) used = c;
    }
    for (int c = 1; c <= used; ++c) AppendUtf8(row, Cp437ToUnicode(screen.At(c, r).ch));
    out += row + "\n";
  }
  return out;
}

}  // namespace ql
