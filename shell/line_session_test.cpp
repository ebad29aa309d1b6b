// The whole sample session on a terminal that cannot move the cursor
// (TERM=dumb, in tmux): every byte the terminal got, and the same install
// as the full screen gives for the same keys; then a session driven only by
// what was written, as a screen reader's user would. Skipped where tmux is
// missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "shell/shell_test_support.h"
#include "tests/tmux_run.h"

namespace ql {
namespace {

namespace fs = std::filesystem;
using test::TmuxRun;

constexpr char kBanner[] =
    "Brimwellian\nT e X\nScriptorium\nInternet mailing list:\nquillet-l@lists.quillet.org\n"
    "Support:\nsupport@quillet.org\n";
constexpr char kMenu[] =
    "1  Quillet sample disk 1: base system\n"
    "A  TeX program, plain format and tools (ZIP archive)\n"
    "B  Computer Modern font metrics (ARJ archive)\n"
    "C  Environment: set_tex.bat, unzip.exe and ask.exe (script)\n"
    "?  Help on this installation program\n"
    "V  Directory of Quillet disk\n"
    "W  Descriptions on Quillet disk\n"
    "Q  Quit without installing anything\n"
    "Y  Install Everything on this disk\n"
    "Type your choice : (A, B, C, ?, V, W, Q, Y) ";
constexpr char kHelp[] =
    "This intallation program requires two arguments:\n"
    "qlsetup <source> <destination>\n"
    "Only the first letter of the two arguments is read to determine source\n"
    "and destination drive. A Quillet floppy must be in the source drive.\n"
    "Installation takes place in a directory \\EMTEX on the destination drive.\n"
    "In order to install succesfully, environment size must be > 2047. Use\n"
    "SHELL=c:\\command.com /p /e:2048          in CONFIG.SYS\n"
    "When installing upgrade disks, check that the destination drive\n"
    "contains \\EMTEX\\SET_TEX.BAT, and run it before installation.\n"
    "ARJ.EXE and ASK.EXE must be on your PATH (they are on disk 1)\n";
constexpr char kUnzip[] =
    "Archive:  A:\\BASE.ZIP\n"
    "   creating: EMTEX\\\n"
    "   creating: EMTEX\\DOC\\\n"
    "  inflating: EMTEX\\DOC\\README.TXT    \n"
    "   creating: EMTEX\\TEXINPUT\\\n"
    " extracting: EMTEX\\TEXINPUT\\PLAIN.TEX  \n"
    "   creating: EMTEX\\BIN\\\n"
    " extracting: EMTEX\\BIN\\TEX.EXE       \n"
    "A:\\BASE.ZIP: 3 files installed, 0 not installed\n";
// ARJ's progress count goes back over itself with backspaces; only what
// stands at the end is left.
constexpr char kArj[] =
    "ARJ32 v 3.10, Copyright (c) 1998-2004, ARJ Software Russia.\n"
    "\n"
    "Processing archive: A:\\FONTS.ARJ\n"
    "Archive created: (date), modified: (date)\n"
    "Extracting EMTEX\\TFM\\CMR10.TFM         OK        \n"
    "Extracting EMTEX\\TFM\\CMBX10.TFM        OK        \n"
    "Extracting EMTEX\\TEXFONTS\\FONTS.LST    OK        \n"
    "     3 file(s)\n"
    "A:\\FONTS.ARJ: 3 files installed, 0 not installed\n";
constexpr char kFailure[] = "Error: EMTEXDIR not found in environment. Run set_tex.bat\n";

class LineSession : public ::testing::Test {
 protected:
  void SetUp() override {
    tmux_ = test::FindTmux();
    if (tmux_.empty()) GTEST_SKIP() << "tmux is not installed";
  }
  // qlsetup on the sample disks into dest; it starts once "go" exists, so
  // that the transcript misses nothing. The frames go into the folder the
  // command starts in.
  static std::string Command(const std::string& term, const fs::path& dest,
                             const std::string& disks, const std::string& options = "") {
    return "while [ ! -e go ]; do sleep 0.02; done; TERM=" + term +
           " LANG=C.UTF-8 QLSETUP_SCREEN=$PWD/frames " + test::BinPath("qlsetup") + options +
           " --drive A=" + disks + " --drive C=" + dest.string() + " a c";
  }
  static void Start(const TmuxRun& run) {
    run.Tmux({"pipe-pane", "-t", "t", "-o", "cat >> " + run.Path("transcript").string()});
    std::ofstream(run.Path("go")).put('\n');
  }
  // Frames at which a key is awaited: the menu's prompt or a sub-screen's.
  static int Prompts(const TmuxRun& run) {
    int count = 0;
    for (const test::Frame& frame : test::ParseFrames(run.File("frames")))
      if ((frame.column == 20 && frame.row == 23) || (frame.column == 77 && frame.row == 24))
        ++count;
    return count;
  }
  // The session's keys, each once its prompt is there: help and back, a
  // package, Install Everything, Quit; the next disk, which fails.
  static void Drive(const TmuxRun& run) {
    const std::string keys = "?xayq";
    for (size_t i = 0; i < keys.size(); ++i) {
      ASSERT_TRUE(TmuxRun::Eventually([&] { return Prompts(run) > static_cast<int>(i); }))
          << "no prompt for key " << i;
      run.Keys({"-l", std::string(1, keys[i])});
    }
    ASSERT_TRUE(run.WaitForText("Insert disk 2 (disk2) in drive A: and press a key, Q to stop"));
    // The key goes once it is read as it comes: typed before, the terminal
    // would echo it.
    const std::string tty = run.Format("#{pane_tty}");
    ASSERT_TRUE(TmuxRun::Eventually([&] {
      return test::RunProgram({"/bin/stty", "-F", tty, "-a"}, {"PATH=/usr/bin:/bin"}, "", "/")
                 .out.find("-icanon") != std::string::npos;
    }));
    run.Keys({"-l", "x"});
    EXPECT_EQ(run.ExitCode(), 2);
  }
  // Every file below dir with its bytes.
  static std::vector<std::string> Contents(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
      out.push_back(fs::relative(entry.path(), dir).string() + "=" +
                    (entry.is_regular_file() ? test::ReadFileBytes(entry.path()) : "<dir>"));
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::string Disks() {
    return test::SampleDisk("disk1").string() + "," + test::SampleDisk("disk2").string();
  }

  std::string tmux_;
};

TEST_F(LineSession, TheWholeSampleSessionAsLines) {
  test::TempDir dest, fullDest;
  std::string transcript;
  {
    TmuxRun run(tmux_, Command("dumb", dest.path(), Disks()));
    Start(run);
    Drive(run);
    transcript = run.File("transcript");
  }
  const size_t end = transcript.find("rc=2");
  ASSERT_NE(end, std::string::npos) << transcript;
  transcript.resize(end);
  for (const char c : transcript)
    ASSERT_TRUE(static_cast<unsigned char>(c) >= 32 || c == '\r' || c == '\n')
        << "byte " << static_cast<int>(c) << " in:\n"
        << transcript;

  // The terminal's own line ends (CR LF for each LF) are taken out.
  std::string text;
  for (const char c : transcript)
    if (c != '\r') text += c;
  // ARJ's archive dates are the build's.
  const std::string created = "\nArchive created: ";
  for (size_t at = text.find(created); at != std::string::npos; at = text.find(created, at + 1))
    text.replace(at + created.size(), text.find('\n', at + 1) - at - created.size(),
                 "(date), modified: (date)");
  const std::string menu = std::string(kMenu);
  const std::string summary =
      "Summary of this qlsetup session:\n"
      "  A:\\BASE.ZIP: 3 files installed\n"
      "  A:\\FONTS.ARJ: 3 files installed\n"
      "  A:\\BASE.ZIP: 3 files installed\n";
  const std::string expected =
      kBanner + menu + "?\n" + kHelp + "Press a key when ready.... (any key) x\n" + menu + "a\n" +
      kUnzip + kBanner + menu + "y\n" + kArj + kUnzip + kBanner + menu + "q\n" + summary + "\n" +
      "Insert disk 2 (disk2) in drive A: and press a key, Q to stop\n" + kBanner + kFailure +
      kHelp +
      "Summary of this qlsetup session:\n"
      "  no package was installed\n"
      "Failed: EMTEXDIR not found in environment. Run set_tex.bat\n"
      "\n"
      "Summary of the queue of disks in drive A:\n"
      "Disk 1 (disk1):\n"
      "    A:\\BASE.ZIP: 3 files installed\n"
      "    A:\\FONTS.ARJ: 3 files installed\n"
      "    A:\\BASE.ZIP: 3 files installed\n"
      "Disk 2 (disk2):\n"
      "    no package was installed\n"
      "  Failed: EMTEXDIR not found in environment. Run set_tex.bat\n";
  EXPECT_EQ(text, expected);

  // Each menu screen names every entry and option once, key first.
  size_t from = 0;
  int screens = 0;
  for (size_t at; (at = text.find("Type your choice :", from)) != std::string::npos;) {
    const std::string screen = text.substr(from, at - from);
    for (const char* line :
         {"\nA  TeX program", "\nB  Computer Modern", "\nC  Environment", "\n?  Help",
          "\nV  Directory", "\nW  Descriptions", "\nQ  Quit", "\nY  Install Everything"}) {
      const size_t first = screen.find(line);
      EXPECT_NE(first, std::string::npos) << line << " in screen " << screens;
      EXPECT_EQ(screen.find(line, first + 1), std::string::npos) << line;
    }
    ++screens;
    from = at + 1;
  }
  EXPECT_EQ(screens, 4);

  // The same keys on the full screen install the same.
  {
    TmuxRun run(tmux_, Command("xterm-256color", fullDest.path(), Disks()));
    Start(run);
    Drive(run);
  }
  EXPECT_EQ(Contents(dest.path()), Contents(fullDest.path()));
  EXPECT_FALSE(Contents(dest.path()).empty());
}

// A listener knows only what was written: the key of a menu line is its
// first word, and each prompt says which keys it takes. Help, then the
// font metrics by their name, then Quit by its text; --plain asks for the
// lines on a terminal that could do more.
TEST_F(LineSession, AScreenReaderFindsItsWayByTheTextAlone) {
  test::TempDir dest;
  TmuxRun run(tmux_, Command("xterm-256color", dest.path(), test::SampleDisk("disk1").string(),
                             " --plain"));
  Start(run);
  const std::vector<std::string> wanted = {"Help on this installation program", "",
                                           "Computer Modern font metrics",
                                           "Quit without installing anything"};
  std::string pressed;
  size_t readUpTo = 0;
  for (const std::string& want : wanted) {
    std::string heard, prompt;
    // A prompt is the last line, not ended, its keys in parentheses.
    ASSERT_TRUE(TmuxRun::Eventually([&] {
      const std::string all = run.File("transcript");
      const size_t last = all.rfind('\n');
      if (last == std::string::npos || last < readUpTo || all.size() < 2 || all.back() != ' ' ||
          all[all.size() - 2] != ')')
        return false;
      heard = all.substr(readUpTo, last - readUpTo);
      prompt = all.substr(last + 1);
      readUpTo = all.size();
      return true;
    })) << "no prompt after: "
        << pressed;
    const std::string keys = prompt.substr(prompt.rfind('(') + 1);
    std::string key = "x";
    if (!want.empty()) {
      const size_t at = heard.find(want);
      ASSERT_NE(at, std::string::npos) << want << " not heard in:\n" << heard;
      key = heard.substr(heard.rfind('\n', at) + 1, 1);
      EXPECT_NE(keys.find(key), std::string::npos) << key << " not offered: " << prompt;
    } else {
      EXPECT_EQ(keys, "any key) ");
    }
    pressed += key;
    run.Keys({"-l", key});
  }
  EXPECT_EQ(pressed, "?xBQ");
  EXPECT_EQ(run.ExitCode(), 0);  // Quit, and what was chosen was installed
  EXPECT_TRUE(fs::exists(dest.path() / "EMTEX/TFM/CMR10.TFM"));
  EXPECT_FALSE(fs::exists(dest.path() / "EMTEX/BIN/TEX.EXE"));
  EXPECT_EQ(run.File("transcript").find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace ql
