// The two kinds of drive behind one interface: a folder, and a FAT image
// (real mtools) whose room, label and free space are the volume's.
#include "dos/drive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/test_support.h"

namespace ql {
namespace {

namespace fs = std::filesystem;

void Format(const fs::path& image, const std::string& label) {
  const test::ProcessResult made = test::RunProgram(
      {"/usr/bin/mformat", "-C", "-f", "1440", "-v", label, "-i", image.string(), "::"},
      {"PATH=/usr/bin:/bin", "MTOOLSRC=/dev/null"}, "", "/");
  ASSERT_EQ(made.exitCode, 0) << made.out;
}

TEST(Drive, AFolderHasTheHostsRoomAndNoLabel) {
  test::TempDir dir;
  dir.MakeDir("c");
  std::string error;
  const std::unique_ptr<Drive> drive =
      OpenDrive("QLSETUP_DRIVE_C", (dir.path() / "c").string(), "", true, error);
  ASSERT_TRUE(drive) << error;
  EXPECT_EQ(drive->Root(), fs::canonical(dir.path() / "c").string());
  EXPECT_EQ(drive->Label(), std::nullopt);
  EXPECT_EQ(drive->ImageInfo(), std::nullopt);
  EXPECT_TRUE(drive->HasRoomFor(drive->Root() + "/BIG", ~0ULL, false));
  EXPECT_GT(drive->FreeBytes(), 1ULL << 20);
  EXPECT_EQ(drive->FailedNote(), std::nullopt);
  EXPECT_TRUE(drive->Commit(error));
}

TEST(Drive, AnImageHasItsVolumesRoomLabelAndFreeSpace) {
  test::TempDir dir;
  const fs::path image = dir.path() / "a.img";
  Format(image, "FLOPPY");
  std::string error;
  const std::unique_ptr<Drive> drive =
      OpenDrive("QLSETUP_DRIVE_A", image.string(), "", true, error);
  ASSERT_TRUE(drive) << error;
  EXPECT_EQ(drive->Label(), "FLOPPY");
  ASSERT_TRUE(drive->ImageInfo());
  const unsigned long long free = drive->FreeBytes();
  EXPECT_EQ(free, 1457664ULL);  // an empty 1.44 MB floppy, as mdir tells it
  EXPECT_FALSE(drive->HasRoomFor(drive->Root() + "/BIG", 2ULL << 20, false));
  std::ofstream(drive->Root() + "/HALF.BIN") << std::string(700000, 'x');
  EXPECT_EQ(drive->FreeBytes(), free - 700416);  // 1,368 sectors of 512 bytes
  // The refusal above was a full disk met by the session.
  EXPECT_NE(drive->FailedNote()->find("disk full, so it is unchanged"), std::string::npos);
}

TEST(Drive, WhatIsNeitherIsNamed) {
  test::TempDir dir;
  dir.Write("plain.txt", "not an image");
  std::string error;
  EXPECT_FALSE(OpenDrive("QLSETUP_DRIVE_C", (dir.path() / "missing").string(), "", false, error));
  EXPECT_EQ(error, "QLSETUP_DRIVE_C=" + (dir.path() / "missing").string() +
                       ": no such directory for drive C:");
  EXPECT_FALSE(OpenDrive("QLSETUP_DRIVE_D", (dir.path() / "plain.txt").string(), "", false, error));
  EXPECT_EQ(error.rfind("QLSETUP_DRIVE_D: the disk image ", 0), 0u) << error;
}

}  // namespace
}  // namespace ql
