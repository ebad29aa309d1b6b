#include "shell/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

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

}  // namespace
}  // namespace ql
