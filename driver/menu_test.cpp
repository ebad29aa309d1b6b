#include "driver/menu.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/run.h"
#include "tests/null_dos.h"

namespace ql {
namespace {

// Keys typed by a script; input ends after the last one.
class ScriptedKeys : public Display {
 public:
  explicit ScriptedKeys(std::string keys) : keys_(std::move(keys)) {}
  void Show(const Screen&) override {}
  std::optional<int> ReadKey() override {
    if (next_ >= keys_.size()) return std::nullopt;
    return static_cast<unsigned char>(keys_[next_++]);
  }

 private:
  std::string keys_;
  size_t next_ = 0;
};

// The screen as it stood each time a key was awaited.
class Frames : public FrameListener {
 public:
  void OnFrame(const Screen& screen) override { frames.push_back(screen); }
  std::vector<Screen> frames;
};

// Records the commands the menu runs; each prints its output lines.
class RecordingDos : public test::NullDos {
 public:
  int RunCommand(const char* command, Console& console) override {
    commands.emplace_back(command);
    for (int i = 1; i <= outputLines; ++i)
      console.PutBytes(std::string(command) + " output " + std::to_string(i) + "\n\r");
    return 0;
  }

  std::vector<std::string> commands;
  int outputLines = 2;
};

// Descriptions reach column 79, under the options and past their texts.
std::string Description(int i) {
  return std::string("Package ") + char(64 + i) + ": " + std::string(65, '=');
}

// Entry i unpacks its archive when i is odd and runs a script when even.
struct Menu {
  Menu(const std::string& keys, int entryCount, bool scriptsOnly) : display(keys) {
    console.AddFrameListener(&frames);
    HookFailureScreens(ctx);
    InstallList& list = ctx.installList;
    std::snprintf(list.title, sizeof list.title, "Quillet disk 3: fonts and macros\n");
    list.diskId[0] = '0';
    list.diskId[1] = '3';
    list.scriptsOnly = scriptsOnly;
    list.entryCount = entryCount;
    for (int i = 1; i <= entryCount; ++i) {
      PackageEntry& e = list.entries[i];
      std::snprintf(e.archiveName, sizeof e.archiveName, "pkg%d", i % 100);
      std::snprintf(e.scriptName, sizeof e.scriptName, "%s", i % 2 ? "-" : "inst");
      std::snprintf(e.description, sizeof e.description, "%s\n", Description(i).c_str());
    }
    std::snprintf(list.entries[kEverythingRow].archiveName, 12, "*");
    std::snprintf(list.entries[kEverythingRow].scriptName, 12, "-");
  }

  const Screen& Last() const { return frames.frames.back(); }

  ScriptedKeys display;
  Console console{&display};
  Frames frames;
  RecordingDos dos;
  RunContext ctx{console, dos};
};

std::string TextAt(const Screen& screen, int column, int row, int length) {
  std::string text;
  for (int c = column; c < column + length && c <= kColumns; ++c)
    text += static_cast<char>(screen.At(c, row).ch);
  return text;
}

int ColourAt(const Screen& screen, int column, int row) {
  return screen.At(column, row).fg;
}

// By default a key that chooses nothing, then Q.
struct KeyCase {
  const char* name;
  std::string keys;
  int entryCount = 3;
  bool scriptsOnly = false;
  ChoiceKind kind = ChoiceKind::Quit;
  int selection = 17;
  int keyWaits = 1;  // menu passes plus sub-screen waits
  std::vector<std::string> commands = {};
};

class MenuKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(MenuKeys, EndWithTheirChoice) {
  const KeyCase& k = GetParam();
  Menu menu(k.keys, k.entryCount, k.scriptsOnly);
  EXPECT_EQ(RunMenu(menu.ctx), k.kind);
  EXPECT_EQ(menu.ctx.choiceKind, k.kind);
  EXPECT_EQ(menu.ctx.selection, k.selection);
  EXPECT_EQ(static_cast<int>(menu.frames.frames.size()), k.keyWaits);
  EXPECT_EQ(menu.dos.commands, k.commands);
  // Whatever follows the menu starts on row 24.
  EXPECT_EQ(menu.console.screen().column, 1);
  EXPECT_EQ(menu.console.screen().row, 24);
}

using K = ChoiceKind;
const std::string kExtendedUp("\0H", 2);    // cursor up: 0, then scan code 72 ("H")
const std::string kExtendedLeft("\0K", 2);  // cursor left: 0, then scan code 75 ("K")

const KeyCase kKeys[] = {
    {.name = "QuitUpper", .keys = "Q"},
    {.name = "QuitLower", .keys = "q"},
    {.name = "EnterChoosesNothing", .keys = "\rq", .keyWaits = 2},
    {.name = "EscapeChoosesNothing", .keys = "\x1bq", .keyWaits = 2},
    {.name = "SpaceChoosesNothing", .keys = " q", .keyWaits = 2},
    {.name = "DigitChoosesNothing", .keys = "5q", .keyWaits = 2},
    {.name = "CtrlCChoosesNothing", .keys = "\x03q", .keyWaits = 2},
    {.name = "HighByteChoosesNothing", .keys = "\xe1q", .keyWaits = 2},
    {.name = "LetterPastTheLast", .keys = "dq", .keyWaits = 2},
    {.name = "LIsNoEntryEvenWithEleven", .keys = "Llq", .entryCount = 11, .keyWaits = 3},
    {.name = "ArchiveEntry", .keys = "a", .kind = K::Archive, .selection = 1},
    {.name = "ScriptEntry", .keys = "b", .kind = K::Script, .selection = 2},
    {.name = "UpperCaseEntry", .keys = "C", .kind = K::Archive, .selection = 3},
    {.name = "EntryEleven", .keys = "k", .entryCount = 11, .kind = K::Archive, .selection = 11},
    {.name = "ExtendedKeyIsTwoKeys", .keys = kExtendedUp + "q", .keyWaits = 3},
    {.name = "ExtendedCodeJudgedAsACharacter",
     .keys = kExtendedLeft,
     .entryCount = 11,
     .kind = K::Archive,
     .selection = 11,
     .keyWaits = 2},
    {.name = "NoEntriesNoLetter", .keys = "aq", .entryCount = 0, .keyWaits = 2},
    {.name = "EverythingWithoutEntries",
     .keys = "y",
     .entryCount = 0,
     .kind = K::Everything,
     .selection = 12},
    {.name = "EverythingUpper", .keys = "Y", .kind = K::Everything, .selection = 12},
    {.name = "ScriptsOnlyYDoesNothing",
     .keys = "yYa",
     .scriptsOnly = true,
     .kind = K::Script,
     .selection = 1,
     .keyWaits = 3},
    {.name = "ScriptsOnlyEveryEntryIsScript",
     .keys = "c",
     .scriptsOnly = true,
     .kind = K::Script,
     .selection = 3},
    {.name = "ScriptsOnlyPastTheLast", .keys = "dq", .scriptsOnly = true, .keyWaits = 2},
    {.name = "HelpThenQuit", .keys = "?xq", .keyWaits = 3},
    {.name = "DirectoryThenQuit", .keys = "v\rq", .keyWaits = 3, .commands = {"dir"}},
    {.name = "DescriptionsThenEntry",
     .keys = "Wzb",
     .kind = K::Script,
     .selection = 2,
     .keyWaits = 3,
     .commands = {"type descript.ion"}},
    {.name = "EverySubScreen",
     .keys = "V1w2?3Q",
     .keyWaits = 7,
     .commands = {"dir", "type descript.ion"}},
};

INSTANTIATE_TEST_SUITE_P(Menu, MenuKeys, ::testing::ValuesIn(kKeys),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Menu, ElevenEntriesUnderTheOptions) {
  Menu menu("q", 11, false);
  RunMenu(menu.ctx);
  const Screen& s = menu.frames.frames.at(0);

  EXPECT_EQ(TextAt(s, 10, 10, 32), "Quillet disk 3: fonts and macros");
  EXPECT_EQ(ColourAt(s, 10, 10), 11);
  for (int i = 1; i <= 11; ++i) {
    const int row = 11 + i;
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_EQ(s.At(1, row).ch, 64 + i);
    EXPECT_EQ(ColourAt(s, 1, row), 11);
    // Entries 7 to 11 keep their descriptions left of the options.
    const int shown = row < 18 ? 76 : 37;
    EXPECT_EQ(TextAt(s, 4, row, shown), Description(i).substr(0, shown));
    EXPECT_EQ(ColourAt(s, 4, row), 7);
    EXPECT_EQ(ColourAt(s, 40, row), 7);
  }

  const char* const options[5][2] = {{"?", "  Help on this installation program"},
                                     {"V", "  Directory of Quillet disk"},
                                     {"W", "  Descriptions on Quillet disk"},
                                     {"Q", "  Quit without installing anything"},
                                     {"Y", "  Install Everything on this disk"}};
  for (int i = 0; i < 5; ++i) {
    const int row = 18 + i;
    const int length = static_cast<int>(std::strlen(options[i][1]));
    SCOPED_TRACE("row " + std::to_string(row));
    EXPECT_EQ(TextAt(s, 41, row, 1), options[i][0]);
    EXPECT_EQ(ColourAt(s, 41, row), 11);
    EXPECT_EQ(TextAt(s, 42, row, length), options[i][1]);
    EXPECT_EQ(ColourAt(s, 44, row), 7);
    // Past the option text the description still shows.
    const int rest = 79 - (41 + length);
    EXPECT_EQ(TextAt(s, 42 + length, row, rest), std::string(rest, '='));
  }

  EXPECT_EQ(TextAt(s, 1, 23, 19), "Type your choice : ");
  EXPECT_EQ(ColourAt(s, 1, 23), 11);
  EXPECT_EQ(s.column, 20);
  EXPECT_EQ(s.row, 23);
  EXPECT_EQ(s.fg, 7);
}

TEST(Menu, ScriptsOnlyLeavesRowTwentyTwoToTheEntry) {
  Menu menu("q", 11, true);
  RunMenu(menu.ctx);
  const Screen& s = menu.frames.frames.at(0);
  EXPECT_EQ(TextAt(s, 41, 21, 4), "Q  Q");
  EXPECT_EQ(TextAt(s, 4, 22, 77), Description(11) + " ");
  EXPECT_EQ(ColourAt(s, 41, 22), 7);
}

TEST(Menu, SubScreenClearsTheProgressMarks) {
  Menu menu("wxq", 2, false);
  menu.console.ClearScreen();
  menu.console.MoveCursor(1, 10);
  menu.console.PutText("....+...");  // what destination checks leave on row 10
  menu.console.MoveCursor(50, 10);
  menu.console.PutText("++++");
  RunMenu(menu.ctx);
  ASSERT_EQ(menu.frames.frames.size(), 3u);

  const Screen& first = menu.frames.frames[0];
  EXPECT_EQ(TextAt(first, 1, 10, 9), "....+... ");
  EXPECT_EQ(TextAt(first, 50, 10, 4), "++++");

  const Screen& sub = menu.frames.frames[1];
  EXPECT_EQ(sub.At(1, 1).ch, 218);  // the banner
  EXPECT_EQ(TextAt(sub, 1, 10, 30), "type descript.ion output 1    ");
  EXPECT_EQ(TextAt(sub, 1, 11, 26), "type descript.ion output 2");
  EXPECT_EQ(TextAt(sub, 51, 24, 26), "Press a key when ready....");
  EXPECT_EQ(ColourAt(sub, 51, 24), 1);
  EXPECT_EQ(sub.column, 77);
  EXPECT_EQ(sub.row, 24);

  const Screen& after = menu.frames.frames[2];
  EXPECT_EQ(TextAt(after, 1, 10, 9), std::string(9, ' '));
  EXPECT_EQ(TextAt(after, 50, 10, 4), "    ");
  EXPECT_EQ(TextAt(after, 51, 24, 26), std::string(26, ' '));
  EXPECT_EQ(after.At(1, 1).ch, 218);
  EXPECT_EQ(after.At(43, 3).ch, 219);  // the disk id "03" again: the 3 starts with a block
  for (int r = 10; r <= 25; ++r) {
    for (int c = 1; c <= kColumns; ++c) {
      const bool menuCell = (r == 10 && c >= 10) || (r >= 12 && r <= 13) ||
                            (r >= 18 && r <= 22 && c >= 41) || r == 23;
      if (!menuCell) {
        EXPECT_EQ(after.At(c, r).ch, ' ') << "at " << c << "," << r;
      }
    }
  }
}

TEST(Menu, HelpSubScreen) {
  Menu menu("?xq", 2, false);
  RunMenu(menu.ctx);
  const Screen& help = menu.frames.frames.at(1);
  EXPECT_EQ(TextAt(help, 1, 10, 80), std::string(80, ' '));
  EXPECT_EQ(TextAt(help, 1, 11, 48), "This intallation program requires two arguments:");
  EXPECT_EQ(TextAt(help, 1, 20, 61),
            "ARJ.EXE and ASK.EXE must be on your PATH (they are on disk 1)");
  EXPECT_EQ(TextAt(help, 51, 24, 26), "Press a key when ready....");
  EXPECT_TRUE(menu.dos.commands.empty());
}

TEST(Menu, LongCommandOutputScrolls) {
  Menu menu("vxq", 2, false);
  menu.dos.outputLines = 30;
  RunMenu(menu.ctx);
  const Screen& sub = menu.frames.frames.at(1);
  EXPECT_NE(sub.At(1, 1).ch, 218);  // the banner has scrolled away
  EXPECT_EQ(TextAt(sub, 1, 24, 13), "dir output 30");
  EXPECT_EQ(TextAt(sub, 51, 24, 26), "Press a key when ready....");
  EXPECT_EQ(menu.frames.frames.at(2).At(1, 1).ch, 218);
}

TEST(Menu, EchoStaysAndEnterErasesNothing) {
  Menu menu("x\rq", 2, false);
  RunMenu(menu.ctx);
  ASSERT_EQ(menu.frames.frames.size(), 3u);
  // The echoed x stays after the prompt through the redraw and the Enter.
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(TextAt(menu.frames.frames[i], 1, 23, 20), "Type your choice : x") << i;
  }
  EXPECT_EQ(TextAt(menu.console.screen(), 1, 23, 20), "Type your choice : q");
}

TEST(Menu, InputEndingEndsTheRun) {
  for (const char* keys : {"", "\r", "v", "?"}) {
    SCOPED_TRACE(std::string("keys \"") + keys + "\"");
    Menu menu(keys, 2, false);
    try {
      RunMenu(menu.ctx);
      FAIL() << "the menu returned";
    } catch (const ProgramExit& exit) {
      EXPECT_EQ(exit.code, 2);
    }
    const Screen& s = menu.console.screen();
    const char message[] = "qlsetup: no key to read: input ended before a choice";
    EXPECT_EQ(TextAt(s, 1, 10, sizeof message - 1), message);
    EXPECT_EQ(ColourAt(s, 1, 10), 4);
    EXPECT_EQ(TextAt(s, 1, 11, 24), "This intallation program");
    EXPECT_EQ(menu.dos.commands.size(), std::string(keys) == "v" ? 1u : 0u);
    // The menu drawn before is gone: the screen was cleared and the banner
    // drawn again, so only message and help remain below it.
    EXPECT_EQ(s.At(1, 1).ch, 218);
    for (int row : {21, 22, 23, 24}) EXPECT_EQ(TextAt(s, 1, row, 80), std::string(80, ' ')) << row;
  }
}

}  // namespace
}  // namespace ql
