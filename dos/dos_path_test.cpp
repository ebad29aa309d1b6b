#include "dos/dos_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>

#include "dos/dos_machine.h"
#include "tests/test_support.h"

namespace ql {
namespace {

namespace fs = std::filesystem;

TEST(DosPathTest, ParsesDrivesSeparatorsAndParts) {
  struct Case {
    const char* text;
    int drive;  // -1 for none
    bool absolute;
    std::vector<std::string> parts;
    bool trailing;
  };
  const Case cases[] = {
      {"C:\\EMTEX\\BIN", 2, true, {"EMTEX", "BIN"}, false},
      {"a:", 0, false, {}, false},
      {"c:emtex/bin/", 2, false, {"emtex", "bin"}, true},
      {"\\", -1, true, {}, true},
      {"..\\.\\x", -1, false, {"..", ".", "x"}, false},
      {"D:\\\\A//B", 3, true, {"A", "B"}, false},
  };
  for (const Case& c : cases) {
    const std::optional<ParsedDosPath> p = ParseDosPath(c.text);
    ASSERT_TRUE(p) << c.text;
    EXPECT_EQ(p->drive.value_or(-1), c.drive) << c.text;
    EXPECT_EQ(p->absolute, c.absolute) << c.text;
    EXPECT_EQ(p->parts, c.parts) << c.text;
    EXPECT_EQ(p->trailingSeparator, c.trailing) << c.text;
  }
  EXPECT_FALSE(ParseDosPath(""));
  EXPECT_FALSE(ParseDosPath("1:\\X"));
  EXPECT_FALSE(ParseDosPath(std::string_view("A\0B", 3)));
}

TEST(DosPathTest, DotDotNeverLeavesTheRoot) {
  using V = std::vector<std::string>;
  EXPECT_EQ(ApplyDosParts({}, {"..", "..", "emtex"}), V{"EMTEX"});
  EXPECT_EQ(ApplyDosParts({"DISKS", "D1"}, {"..", ".", "d2"}), (V{"DISKS", "D2"}));
  EXPECT_EQ(ApplyDosParts({"A"}, {"..", "..", "..", ".."}), V{});
  EXPECT_FALSE(ApplyDosParts({}, {"..."}));
  EXPECT_FALSE(ApplyDosParts({}, {"longfilename"}));
  EXPECT_EQ(JoinDosParts({"DISKS", "D1"}), "DISKS\\D1");
}

TEST(DosPathTest, ConfinementIsByWholeNames) {
  EXPECT_TRUE(IsUnderHostRoot("/tmp/c", "/tmp/c"));
  EXPECT_TRUE(IsUnderHostRoot("/tmp/c", "/tmp/c/x"));
  EXPECT_FALSE(IsUnderHostRoot("/tmp/c", "/tmp/cx"));
  EXPECT_FALSE(IsUnderHostRoot("/tmp/c", "/tmp"));
  EXPECT_TRUE(IsUnderHostRoot("/", "/etc"));
}

class HostDirTest : public testing::Test {
 protected:
  std::string Root() const { return fs::canonical(dir_.path() / "c").string(); }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const HostEntry& e : ListDosEntries(Root(), Root())) names.push_back(e.dosName);
    return names;
  }
  test::TempDir dir_;
};

TEST_F(HostDirTest, CaseInsensitiveLookUpPicksFirstVariantInByteOrder) {
  dir_.Write("c/Fonts.Zip", "a");
  dir_.Write("c/fonts.zip", "bb");
  dir_.Write("c/readme", "r");
  const std::optional<HostEntry> fonts = LookUpDosName(Root(), Root(), "FONTS.ZIP");
  ASSERT_TRUE(fonts);
  EXPECT_EQ(fonts->hostName, "Fonts.Zip");
  EXPECT_EQ(fonts->dosName, "FONTS.ZIP");
  EXPECT_EQ(fonts->size, 1u);
  EXPECT_EQ(LookUpDosName(Root(), Root(), "ReadMe")->hostName, "readme");
  EXPECT_FALSE(LookUpDosName(Root(), Root(), "MISSING"));
  EXPECT_EQ(Names(), (std::vector<std::string>{"FONTS.ZIP", "README"}));
}

TEST_F(HostDirTest, OnlyVisibleEntriesAreListed) {
  dir_.Write("c/GOOD.TXT", "g");
  dir_.Write("c/longfilename.txt", "x");
  dir_.Write("c/.hidden", "x");
  dir_.Write("c/a.b.c", "x");
  dir_.MakeDir("c/SUB");
  dir_.Write("outside/SECRET.TXT", "s");
  ASSERT_EQ(mkfifo((dir_.path() / "c/PIPE").c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", dir_.path() / "c/ZERO.INS");
  fs::create_symlink(dir_.path() / "outside", dir_.path() / "c/OUT");
  fs::create_symlink(dir_.path() / "outside/SECRET.TXT", dir_.path() / "c/SECRET.TXT");
  fs::create_symlink("../c/GOOD.TXT", dir_.path() / "c/INSIDE.TXT");
  fs::create_symlink("SUB", dir_.path() / "c/SUBLINK");
  fs::create_symlink("NOWHERE", dir_.path() / "c/DANGLING");
  EXPECT_EQ(Names(), (std::vector<std::string>{"GOOD.TXT", "INSIDE.TXT", "SUB", "SUBLINK"}));
  const std::optional<HostEntry> link = LookUpDosName(Root(), Root(), "sublink");
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->isDirectory);
  EXPECT_EQ(link->path, Root() + "/SUBLINK");
  EXPECT_EQ(link->realPath, Root() + "/SUB");
  for (const char* name : {"PIPE", "ZERO.INS", "OUT", "SECRET.TXT", "DANGLING"})
    EXPECT_FALSE(LookUpDosName(Root(), Root(), name)) << name;
}

TEST_F(HostDirTest, InvisibleFirstVariantHidesTheName) {
  dir_.MakeDir("c");
  ASSERT_EQ(mkfifo((dir_.path() / "c/DATA").c_str(), 0644), 0);
  dir_.Write("c/data", "d");
  EXPECT_FALSE(LookUpDosName(Root(), Root(), "DATA"));
  EXPECT_TRUE(Names().empty());
}

TEST_F(HostDirTest, AttributesFromModeBitsAndExtendedAttribute) {
  const fs::path ro = dir_.Write("c/RO.TXT", "r");
  fs::permissions(ro, fs::perms::owner_read | fs::perms::group_read);
  const fs::path hidden = dir_.Write("c/HIDDEN.SYS", "h");
  dir_.MakeDir("c/HIDDIR");
  if (setxattr(hidden.c_str(), "user.DOSATTRIB", "0x6", 3, 0) != 0 ||
      setxattr((dir_.path() / "c/HIDDIR").c_str(), "user.DOSATTRIB", "0x2", 3, 0) != 0)
    GTEST_SKIP() << "no user extended attributes here";
  EXPECT_EQ(LookUpDosName(Root(), Root(), "RO.TXT")->attributes, kAttrReadOnly | kAttrArchive);
  // A DOSATTRIB without 0x20 means the archive bit is clear.
  EXPECT_EQ(LookUpDosName(Root(), Root(), "HIDDEN.SYS")->attributes, kAttrHidden | kAttrSystem);
  ASSERT_EQ(setxattr(hidden.c_str(), "user.DOSATTRIB", "0x26", 4, 0), 0);
  EXPECT_EQ(LookUpDosName(Root(), Root(), "HIDDEN.SYS")->attributes,
            kAttrHidden | kAttrSystem | kAttrArchive);
  EXPECT_EQ(LookUpDosName(Root(), Root(), "HIDDIR")->attributes, kAttrHidden | kAttrDirectory);
  // Any other text form is no attribute at all.
  ASSERT_EQ(setxattr(hidden.c_str(), "user.DOSATTRIB", "\x01\x02", 2, 0), 0);
  EXPECT_EQ(ReadDosAttributeBits(hidden.string()), 0);
}

TEST(DosPathTest, SplitsAndJoinsPathTexts) {
  EXPECT_EQ(SplitDosPath("C:\\EMTEX\\*.BAT").dir, "C:\\EMTEX\\");
  EXPECT_EQ(SplitDosPath("C:\\EMTEX\\*.BAT").name, "*.BAT");
  EXPECT_EQ(SplitDosPath("C:X").dir, "C:");
  EXPECT_EQ(SplitDosPath("FILE").dir, "");
  EXPECT_EQ(JoinDosPath("C:\\EMTEX", "A"), "C:\\EMTEX\\A");
  EXPECT_EQ(JoinDosPath("C:\\", "A"), "C:\\A");
  EXPECT_EQ(JoinDosPath("", "A"), "A");
}

}  // namespace
}  // namespace ql
