// The terminal presenter in a real terminal: tmux, 80x25, read back with
// capture-pane. Skipped where tmux is missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <thread>

#include "term/cp437.h"
#include "tests/test_support.h"
#include "tests/tmux_run.h"

namespace ql {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

using test::FindTmux;
using test::TmuxRun;

class TerminalDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    tmux_ = FindTmux();
    if (tmux_.empty()) GTEST_SKIP() << "tmux is not installed";
  }
  std::string Probe(const std::string& lang = "C.UTF-8", const std::string& term = "") const {
    return "LANG=" + lang + (term.empty() ? "" : " TERM=" + term) + " " +
           test::BinPath("terminal_probe");
  }
  // The terminal is as it was: same modes, normal screen, cursor shown,
  // attributes reset (the wrapper's last line carries none).
  void ExpectRestored(const TmuxRun& run) const {
    const std::string before = run.File("before");
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(run.File("after"), before);
    EXPECT_EQ(run.Format("#{alternate_on} #{cursor_flag}"), "0 1");
    const int end = run.EndLineIndex();
    ASSERT_GE(end, 0);
    EXPECT_EQ(run.LineWithEscapes(end), "END");
  }
  std::string tmux_;
};

std::string Glyphs(int from, int to) {
  std::string out;
  for (int b = from; b < to; ++b) AppendUtf8(out, Cp437ToUnicode(static_cast<uint8_t>(b)));
  return out;
}

TEST_F(TerminalDisplay, HostileBytesShowAsGlyphsAndTouchNothing) {
  TmuxRun run(tmux_, Probe());
  const std::string title = run.Format("#{pane_title}");
  ASSERT_TRUE(run.WaitForProbe());
  const auto screen = run.Screen();
  EXPECT_EQ(
      screen[0], "╔" + std::string() + [] {
        std::string s;
        for (int i = 0; i < 30; ++i) s += "═";
        return s;
      }() + "╗");
  EXPECT_EQ(screen[3], "clear:←[2J home:←[H title:←]0;PWNED•");
  EXPECT_EQ(screen[4], "clip:←]52;c;cHduZWQ=• bell:•• csi8:¢2J");
  EXPECT_EQ(screen[5], "ctl: ○♪◙◘♫☼⌂|");  // NUL is a blank, tab and line ends are glyphs
  EXPECT_EQ(screen[6], Glyphs(1, 32));
  EXPECT_EQ(screen[7], Glyphs(128, 208));
  EXPECT_EQ(screen[8], Glyphs(208, 255));  // 255 is a trailing blank
  // The bottom-right cell is drawn without scrolling the screen.
  EXPECT_EQ(screen[24], std::string(79, ' ') + "Z");
  EXPECT_EQ(run.Format("#{cursor_x},#{cursor_y}"), "0,19");
  // No title set, no clipboard written, no bell rung.
  EXPECT_EQ(run.Format("#{pane_title}"), title);
  EXPECT_EQ(run.Tmux({"list-buffers"}), "");
  // tmux marks a bell while it reads the output, so by now it would show.
  EXPECT_EQ(run.Format("#{window_bell_flag}"), "0");
  // The console's own beep does ring (the probe beeps on Ctrl-B).
  run.Keys({"C-b"});
  EXPECT_TRUE(TmuxRun::Eventually([&] { return run.Format("#{window_bell_flag}") == "1"; }));
  run.Keys({"q"});
  EXPECT_EQ(run.ExitCode(), 0);
}

TEST_F(TerminalDisplay, PcColoursOnSixteenAndEightColourTerminals) {
  // capture-pane spells out each change of attributes; PC order is
  // blue-green-red from bit 0, ANSI order red-green-blue.
  const int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  std::string sixteen, eight;
  for (int pc = 0; pc < 16; ++pc) {
    const std::string label = std::string("C").append(std::to_string(pc));
    const std::string gap(pc < 10 ? 3 : 2, ' ');
    sixteen += "\x1b[" + std::to_string((pc < 8 ? 30 : 90) + ansi[pc & 7]) + "m" + label;
    // Eight colours: the bright forms through bold.
    eight += std::string(pc == 8 ? "\x1b[1m" : "") + "\x1b[" + std::to_string(30 + ansi[pc & 7]) +
             "m" + label;
    if (pc < 15) sixteen += gap, eight += gap;
  }
  const std::pair<std::string, std::string> cases[] = {{"tmux-256color", sixteen},
                                                       {"screen", eight}};
  for (const auto& [term, row] : cases) {
    TmuxRun run(tmux_, Probe("C.UTF-8", term));
    ASSERT_TRUE(run.WaitForProbe()) << term;
    EXPECT_EQ(run.LineWithEscapes(11), row) << term;
  }
}

TEST_F(TerminalDisplay, WithoutUtf8UsesLineDrawingAndAscii) {
  TmuxRun run(tmux_, Probe("C"));
  ASSERT_TRUE(run.WaitForProbe());
  const auto screen = run.Screen();
  // capture-pane shows line-drawing cells by their VT100 letters.
  EXPECT_EQ(screen[0], "l" + std::string(30, 'q') + "k");
  EXPECT_EQ(screen[9].substr(0, 6), "lqk 00");
  EXPECT_EQ(screen[7].substr(0, 16), "CueaaaaceeeiiiAA");
  EXPECT_EQ(screen[3].substr(0, 10), "clear:,[2J");                    // ESC is a left arrow
  EXPECT_NE(run.LineWithEscapes(0).find("\x0el"), std::string::npos);  // shifted out to the set
  for (const auto& line : screen)
    for (unsigned char ch : line) EXPECT_LT(ch, 0x80) << line;
  run.Keys({"q"});
  EXPECT_EQ(run.ExitCode(), 0);
}

TEST_F(TerminalDisplay, KeysArriveAsConsoleCodes) {
  TmuxRun run(tmux_, Probe());
  ASSERT_TRUE(run.WaitForProbe());
  struct Case {
    std::vector<std::string> keys;  // tmux key names, or "-l" and bytes
    std::string codes;
  };
  const Case cases[] = {
      {{"Up", "Down", "Left", "Right"}, "0 72 0 80 0 75 0 77"},
      {{"Home", "End", "PPage", "NPage", "IC", "DC"}, "0 71 0 79 0 73 0 81 0 82 0 83"},
      {{"F1", "F2", "F5", "F10"}, "0 59 0 60 0 63 0 68"},
      {{"C-c", "Enter", "BSpace", "a"}, "3 13 8 97"},
      {{"Escape"}, "27"},
      {{"-l", "\x1bOA\x1b[B\x1b[3~"}, "0 72 0 80 0 83"},  // both cursor-key forms
      {{"-l", "é█"}, "130 219"},
      {{"-l", "\x1b[99~x"}, "120"},  // unknown sequence dropped
  };
  for (const Case& c : cases) {
    run.Keys({"C-l"});
    ASSERT_TRUE(run.WaitFor([](const auto& lines) { return lines[23] == "keys:"; }));
    run.Keys(c.keys);
    const std::string expected = "keys: " + c.codes;
    EXPECT_TRUE(run.WaitFor([&](const auto& lines) { return lines[23] == expected; }))
        << expected << "\n"
        << run.Screen()[23];
  }
  run.Keys({"q"});
  EXPECT_EQ(run.ExitCode(), 0);
}

TEST_F(TerminalDisplay, TooSmallTerminalGetsAMessageBeforeAnythingIsDrawn) {
  TmuxRun run(tmux_, Probe(), 70, 20);
  EXPECT_EQ(run.ExitCode(), 2);
  EXPECT_EQ(run.Screen()[0], "terminal_probe: the terminal is 70x20; qlsetup needs at least 80x25");
  ExpectRestored(run);
}

TEST_F(TerminalDisplay, ResizeShowsAMessageThenRedraws) {
  TmuxRun run(tmux_, Probe());
  ASSERT_TRUE(run.WaitForProbe());
  run.Tmux({"resize-window", "-t", "t", "-x", "60", "-y", "20"});
  ASSERT_TRUE(run.WaitForText("The terminal is 60x20; qlsetup needs at least 80x25."));
  run.Keys({"x"});  // ignored while too small
  run.Tmux({"resize-window", "-t", "t", "-x", "90", "-y", "30"});
  ASSERT_TRUE(run.WaitForProbe());
  run.Keys({"y"});
  ASSERT_TRUE(run.WaitFor([](const auto& lines) { return lines[23] == "keys: 121"; }));
  EXPECT_EQ(run.Screen()[24], std::string(79, ' ') + "Z");
  run.Keys({"q"});
  EXPECT_EQ(run.ExitCode(), 0);
}

struct WayOut {
  const char* name;
  int signal;       // sent from outside, or 0
  const char* key;  // typed, when no signal
  int exitCode;     // from the shell; -1: any failure (sanitizers report crashes their way)
};

void PrintTo(const WayOut& w, std::ostream* os) {
  *os << w.name;
}

class TerminalRestore : public TerminalDisplay, public ::testing::WithParamInterface<WayOut> {};

TEST_P(TerminalRestore, TerminalComesBack) {
  const WayOut& way = GetParam();
  TmuxRun run(tmux_, Probe());
  ASSERT_TRUE(run.WaitForProbe());
  ASSERT_EQ(run.Format("#{alternate_on}"), "1");
  if (way.signal) {
    const std::string line = run.Screen()[1];
    const pid_t pid = std::atoi(line.c_str() + line.find("pid ") + 4);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, way.signal), 0);
  } else {
    run.Keys({way.key});
  }
  const int code = run.ExitCode();
  if (way.exitCode >= 0)
    EXPECT_EQ(code, way.exitCode);
  else
    EXPECT_GT(code, 0);
  ExpectRestored(run);
}

INSTANTIATE_TEST_SUITE_P(TerminalDisplay, TerminalRestore,
                         ::testing::Values(WayOut{"NormalEnd", 0, "q", 0},
                                           WayOut{"Sigterm", SIGTERM, "", 128 + SIGTERM},
                                           WayOut{"Sighup", SIGHUP, "", 128 + SIGHUP},
                                           WayOut{"Sigint", SIGINT, "", 128 + SIGINT},
                                           WayOut{"SigsegvSent", SIGSEGV, "", -1},
                                           WayOut{"Crash", 0, "C-]", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The installer itself: a failure's red message stays readable on the
// normal screen after the run.
// Each frame reaches the terminal in one write (curses left to itself
// writes a piece at every cursor move, a write per row of a new screen):
// the first screen after the start-up sequences, and the screen again
// after a key. Seen with strace (under which a leak check cannot run);
// skipped where it is missing.
TEST_F(TerminalDisplay, EachFrameGoesOutInOneWrite) {
  const std::string strace = "/usr/bin/strace";
  if (access(strace.c_str(), X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  const std::string trace = (dir.path() / "trace").string();
  TmuxRun run(tmux_, "LANG=C.UTF-8 ASAN_OPTIONS=detect_leaks=0 " + strace +
                         " -qq -y -e trace=write,read -e signal=none -o " + trace + " " +
                         test::BinPath("terminal_probe"));
  ASSERT_TRUE(run.WaitForProbe());
  run.Keys({"x"});
  ASSERT_TRUE(run.WaitForText("keys: 120"));
  run.Keys({"q"});
  EXPECT_EQ(run.ExitCode(), 0);
  // The writes to the terminal between one read of a key and the next.
  std::vector<int> writes(1, 0);
  std::istringstream lines(test::ReadFileBytes(trace));
  for (std::string line; std::getline(lines, line);) {
    // Each descriptor with what it is (-y): the terminal is a /dev/pts one.
    if (line.rfind("read(0<", 0) == 0) {
      writes.push_back(0);
    } else if (line.rfind("write(", 0) == 0 && line.find("</dev/pts/") != std::string::npos &&
               line.rfind("write(2<", 0) != 0) {
      ++writes.back();
    }
  }
  ASSERT_GE(writes.size(), 3u) << test::ReadFileBytes(trace);
  EXPECT_LE(writes[0], 2) << "the start-up sequences and the first frame";
  EXPECT_EQ(writes[1], 1) << "the frame after a key";
}

TEST_F(TerminalDisplay, InstallerFailureLeavesItsMessageOnScreen) {
  // With an alternate screen the last screen is written out again; without
  // one it stays where it was drawn. Either way the shell goes on right
  // below its last text, and the frame's top row stays on the terminal.
  for (const char* term : {"xterm-256color", "linux", "vt100"}) {
    SCOPED_TRACE(term);
    TmuxRun run(tmux_,
                "LANG=C.UTF-8 TERM=" + std::string(term) + " " + test::BinPath("ql____p") + " a");
    EXPECT_EQ(run.ExitCode(), 2);
    const auto screen = run.Screen();
    EXPECT_EQ(screen[0].substr(0, 6), "┌─");
    EXPECT_EQ(screen[9], "qlsetup: Invalid number of arguments");
    EXPECT_EQ(screen[19].substr(0, 30), "ARJ.EXE and ASK.EXE must be on");
    EXPECT_EQ(screen[20], "rc=2");
    if (std::string(term) == "xterm-256color") {
      EXPECT_EQ(run.LineWithEscapes(9), "\x1b[31mqlsetup: Invalid number of arguments");
    }
    ExpectRestored(run);
  }
}

// A terminal taller than 25 rows gets a screen of its height: the screens
// stand in rows 1 to 25 and long output scrolls at the last row. The frames
// file says the height.
TEST_F(TerminalDisplay, TallTerminalScrollsAtItsLastRow) {
  TempDir disk, c;
  std::filesystem::copy(std::filesystem::path(QL_SAMPLES_DIR) / "disk1", disk.path(),
                        std::filesystem::copy_options::recursive);
  std::string lines;
  for (int i = 1; i <= 60; ++i) lines += "description line " + std::to_string(i) + "\r\n";
  disk.Write("DESCRIPT.ION", lines);
  const std::string frames = (c.path() / "frames.txt").string();
  TmuxRun run(tmux_,
              "LANG=C.UTF-8 QLSETUP_SCREEN=" + frames + " COMSPEC=" + test::BinPath("qlcmd") +
                  " QLSETUP_DRIVE_A=" + disk.path().string() +
                  " QLSETUP_DRIVE_C=" + c.path().string() + " " + test::BinPath("ql____p") + " a c",
              80, 40);
  ASSERT_TRUE(run.WaitForText("Type your choice :"));
  auto screen = run.Screen();
  ASSERT_EQ(screen.size(), 40u);
  EXPECT_EQ(screen[22].substr(0, 18), "Type your choice :");
  for (int r = 25; r < 40; ++r) EXPECT_EQ(screen[r], "") << r;
  run.Keys({"w"});
  ASSERT_TRUE(run.WaitForText("description line 60"));
  screen = run.Screen();
  EXPECT_EQ(screen[38], "description line 60");  // the line end took the cursor to row 40
  EXPECT_EQ(screen[37], "description line 59");
  run.Keys({"x", "q"});
  EXPECT_EQ(run.ExitCode(), 4);
  const auto parsed = test::ParseFrames(test::ReadFileBytes(frames));
  ASSERT_FALSE(parsed.empty());
  EXPECT_EQ(parsed[0].text.size(), 40u);
  EXPECT_EQ(test::ReadFileBytes(frames).substr(0, 14), "frame 1 80x40\n");
  ExpectRestored(run);
}

// A terminal that cannot place its cursor, or of an unknown type, gets the
// screens as lines, in ASCII under the C locale; its modes come back, also
// after a kill while a key is awaited.
TEST_F(TerminalDisplay, TerminalWithoutCursorAddressingGetsLines) {
  for (const char* term : {"dumb", "no-such-terminal"}) {
    for (const bool killed : {false, true}) {
      TempDir c;
      TmuxRun run(tmux_, "TERM=" + std::string(term) +
                             " LANG=C QLSETUP_DRIVE_A=" + std::string(QL_SAMPLES_DIR) +
                             "/disk1 QLSETUP_DRIVE_C=" + c.path().string() + " " +
                             test::BinPath("ql____p") + " a c");
      ASSERT_TRUE(run.WaitForText("Type your choice : (A, B, C, ?, V, W, Q, Y)")) << term;
      if (killed) {
        const pid_t pid = run.LastProcess();
        ASSERT_NE(test::ReadFileBytes("/proc/" + std::to_string(pid) + "/cmdline").find("ql____p"),
                  std::string::npos);
        ASSERT_EQ(kill(pid, SIGTERM), 0);
      } else
        run.Keys({"q"});
      EXPECT_EQ(run.ExitCode(), killed ? 128 + SIGTERM : 4) << term;
      const auto screen = run.Screen();
      EXPECT_EQ(screen[0], "Brimwellian") << term;
      EXPECT_EQ(screen[8], "A  TeX program, plain format and tools (ZIP archive)") << term;
      if (!killed) {
        EXPECT_EQ(screen[16], "Type your choice : (A, B, C, ?, V, W, Q, Y) q") << term;
      }
      ExpectRestored(run);
    }
  }
}

// Keys from the terminal: the menu is drawn there even when standard
// output goes to a file, and nothing of the screen reaches the file.
TEST_F(TerminalDisplay, InstallerDrawsOnTheTerminalWhenOutputIsRedirected) {
  TempDir c;
  TmuxRun run(tmux_, "LANG=C.UTF-8 QLSETUP_DRIVE_A=" + std::string(QL_SAMPLES_DIR) +
                         "/disk1 QLSETUP_DRIVE_C=" + c.path().string() + " " +
                         test::BinPath("ql____p") + " a c > out.txt");
  ASSERT_TRUE(run.WaitForText("Type your choice :"));
  run.Keys({"q"});
  EXPECT_EQ(run.ExitCode(), 4);
  EXPECT_EQ(run.File("out.txt"), "");
  ExpectRestored(run);
}

}  // namespace
}  // namespace ql

namespace ql {
namespace {

// What a row shows: each visible character with its colour, as capture-pane
// spells the attributes out; a blank's colour cannot be seen and is left out.
std::string Visible(const std::string& line) {
  std::string out, colour;
  for (size_t i = 0; i < line.size();) {
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      const size_t end = line.find_first_of("ABCDEFGHJKSTfmhlr", i + 2);
      if (end == std::string::npos) break;
      if (line[end] == 'm') {
        std::stringstream params(line.substr(i + 2, end - i - 2));
        for (std::string p; std::getline(params, p, ';');)
          colour = p.empty() || p == "0" || p == "39" ? "" : p;
        if (end == i + 2) colour.clear();
      }
      i = end + 1;
      continue;
    }
    if (line[i] != ' ') out += "[" + colour + "]" + line[i];
    ++i;
  }
  return out;
}

std::vector<std::string> VisibleScreen(const TmuxRun& run) {
  std::vector<std::string> rows;
  for (const std::string& line : run.Screen(true)) rows.push_back(Visible(line));
  return rows;
}

// An echoed key goes out without curses (and leaves its colour in effect);
// what curses draws next is still right: after keys echoed at the menu and
// the help screen, the menu shows exactly as the first time.
TEST_F(TerminalDisplay, EchoedKeysLeaveLaterScreensRight) {
  TempDir c;
  TmuxRun run(tmux_, "LANG=C.UTF-8 QLSETUP_DRIVE_A=" + std::string(QL_SAMPLES_DIR) +
                         "/disk1 QLSETUP_DRIVE_C=" + c.path().string() + " " +
                         test::BinPath("ql____p") + " a c");
  ASSERT_TRUE(run.WaitForText("Type your choice :"));
  const std::vector<std::string> first = VisibleScreen(run);
  run.Keys({"z"});
  ASSERT_TRUE(run.WaitForText("Type your choice : z"));
  EXPECT_EQ(Visible(run.LineWithEscapes(22)), Visible("\x1b[96mType your choice : \x1b[37mz"));
  run.Keys({"9"});
  ASSERT_TRUE(run.WaitForText("Type your choice : 9"));
  run.Keys({"?"});
  ASSERT_TRUE(run.WaitForText("Press a key when ready...."));
  EXPECT_EQ(Visible(run.LineWithEscapes(10)),
            Visible("\x1b[37mThis intallation program requires two arguments:"));
  EXPECT_EQ(Visible(run.LineWithEscapes(23)),
            Visible("\x1b[34m" + std::string(50, ' ') + "Press a key when ready...."));
  run.Keys({"k"});
  ASSERT_TRUE(run.WaitFor([](const auto& lines) { return lines[22] == "Type your choice :"; }));
  EXPECT_EQ(VisibleScreen(run), first);
  run.Keys({"q"});
  EXPECT_EQ(run.ExitCode(), 4);
  ExpectRestored(run);
}

}  // namespace
}  // namespace ql
