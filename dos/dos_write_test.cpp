#include "dos/dos_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/test_drives.h"
#include "tests/test_support.h"

namespace ql {
namespace {

namespace fs = std::filesystem;

// Each name on a drive C holding one of everything the rule tells apart.
class DosWriteTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("c/PLAIN.TXT", "plain");
    dir_.Write("c/TARGET.TXT", "target");
    fs::create_symlink("TARGET.TXT", dir_.path() / "c/LINK.TXT");
    dir_.Write("c/RO.TXT", "read-only");
    fs::permissions(dir_.path() / "c/RO.TXT", fs::perms::owner_read);
    dir_.MakeDir("c/SUB");
    dir_.MakeDir("c/LOCKED");
    dir_.Write("c/LOCKED/IN.TXT", "in");
    fs::permissions(dir_.path() / "c/LOCKED", fs::perms::owner_read | fs::perms::owner_exec);
    machine_ = dir_.MakeMachine();
  }
  void TearDown() override { fs::permissions(dir_.path() / "c/LOCKED", fs::perms::owner_all); }

  ResolvedPath At(const char* path) const {
    const std::optional<ResolvedPath> target = machine_->Resolve(path);
    EXPECT_TRUE(target) << path;
    return target.value_or(ResolvedPath{});
  }

  test::TestDrives dir_{"c"};
  std::unique_ptr<DosMachine> machine_;
};

TEST_F(DosWriteTest, TheDrivesRulesHoldForEveryWriter) {
  struct Case {
    const char* path;
    bool writable;
  } cases[] = {
      {.path = "C:\\NEW.TXT", .writable = true},
      {.path = "C:\\PLAIN.TXT", .writable = true},
      {.path = "C:\\LINK.TXT", .writable = false},  // never through a link
      {.path = "C:\\RO.TXT", .writable = false},
      {.path = "C:\\SUB", .writable = false},
      {.path = "C:\\LOCKED\\NEW.TXT", .writable = false},  // a write-protected disk
      {.path = "C:\\LOCKED\\IN.TXT", .writable = false},
  };
  for (const Case& c : cases) {
    const ResolvedPath target = At(c.path);
    EXPECT_EQ(DosWritable(target), c.writable) << c.path;
    const int fd = OpenForDosWrite(target, false);
    EXPECT_EQ(fd >= 0, c.writable) << c.path;
    if (fd >= 0) close(fd);
  }
  EXPECT_EQ(test::ReadFileBytes(dir_.path() / "c/TARGET.TXT"), "target");
}

TEST_F(DosWriteTest, WhatReplacedAFileIsNeitherWrittenNorWaitedFor) {
  ResolvedPath target = At("C:\\PLAIN.TXT");
  fs::remove(target.hostPath);
  ASSERT_EQ(mkfifo(target.hostPath.c_str(), 0644), 0);
  EXPECT_FALSE(DosWritable(target));
  EXPECT_EQ(OpenForDosWrite(target, true), -1);
}

TEST_F(DosWriteTest, OpeningEmptiesUnlessAppending) {
  const ResolvedPath target = At("C:\\PLAIN.TXT");
  int fd = OpenForDosWrite(target, true);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "+", 1), 1);
  close(fd);
  EXPECT_EQ(test::ReadFileBytes(target.hostPath), "plain+");
  fd = OpenForDosWrite(target, false);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(test::ReadFileBytes(target.hostPath), "");
}

}  // namespace
}  // namespace ql
