#include "shell/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "host/process.h"
#include "tests/test_drives.h"
#include "tests/test_support.h"

namespace ql {
namespace {

std::string Drain(int fd) {
  std::string out;
  char buffer[256];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 200) == 1) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

TEST(Output, TerminalGetsGlyphsNotControls) {
  // A terminal that moves the cursor, whatever the test's own environment
  // says (CI may have no TERM at all: that terminal gets plain lines).
  setenv("TERM", "xterm-256color", 1);
  unsetenv("QLSETUP_PLAIN");
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);

  Output out(slave);
  EXPECT_TRUE(out.terminal());
  out.Line("\x1b]0;title\x07 caf\x82\tok");
  EXPECT_EQ(Drain(master), "\u2190]0;title\u2022 caf\u00e9\tok\r\n");
  out.WriteRaw("\x1b[2J");
  EXPECT_EQ(Drain(master), "\x1b[2J");
  close(slave);
  close(master);
}

// A key awaited on a terminal: raw mode while waiting, and the terminal's
// own mode back even when a signal ends the interpreter right then.
TEST(Output, KeyWaitGivesTheTerminalBackOnASignal) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios before{};
  tcgetattr(slave, &before);
  ASSERT_NE(before.c_lflag & ICANON, 0u);

  test::TestDrives drives("c");
  drives.Write("c/T.BAT", "@echo off\r\npause\r\n");
  const std::string drive = drives.Env().front();
  const std::string cwd = drives.Drive('c').string();
  ProcessSpec spec;
  spec.argv = {test::BinPath("qlcmd"), "T"};
  spec.env = {drive};
  spec.cwd = cwd;
  spec.in = spec.out = slave;
  ChildProcess qlcmd;
  ASSERT_TRUE(qlcmd.Start(spec));
  std::string seen;
  const bool prompted = test::Eventually([&] {
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, 10) == 1) {
      char buffer[256];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) seen.append(buffer, static_cast<std::size_t>(n));
    }
    return seen.find("Press any key to continue . . .") != std::string::npos;
  });
  // The prompt is written before the mode changes; wait for the change.
  const bool keyMode = prompted && test::Eventually([&] {
                         termios waiting{};
                         tcgetattr(slave, &waiting);
                         return (waiting.c_lflag & ICANON) == 0;
                       });
  EXPECT_TRUE(prompted) << seen;
  EXPECT_TRUE(keyMode);
  kill(qlcmd.pid(), SIGTERM);
  EXPECT_EQ(qlcmd.Wait().signal, SIGTERM);
  termios after{};
  tcgetattr(slave, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  close(slave);
  close(master);
}

TEST(Output, FilesGetTheBytes) {
  test::TempDir dir;
  const auto path = dir.path() / "out";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Output out(fd);
  EXPECT_FALSE(out.terminal());
  out.Line("\x1b[2J\x82");
  close(fd);
  EXPECT_EQ(test::ReadFileBytes(path), "\x1b[2J\x82\r\n");
}

TEST(Output, GroupsThousands) {
  EXPECT_EQ(GroupThousands(0), "0");
  EXPECT_EQ(GroupThousands(999), "999");
  EXPECT_EQ(GroupThousands(1000), "1,000");
  EXPECT_EQ(GroupThousands(54645), "54,645");
  EXPECT_EQ(GroupThousands(1234567), "1,234,567");
}

}  // namespace
}  // namespace ql
