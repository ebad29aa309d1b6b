#include "shell/dos_names.h"

#include <gtest/gtest.h>

namespace ql {
namespace {

TEST(DosNames, RenameMask) {
  struct Case {
    const char* name;
    const char* mask;
    const char* result;
  } cases[] = {
      {"NOTES.TXT", "*.BAK", "NOTES.BAK"},
      {"NOTES.TXT", "*.*", "NOTES.TXT"},
      {"NOTES.TXT", "*", "NOTES.TXT"},
      {"NOTES.TXT", "NEW.TXT", "NEW.TXT"},
      {"NOTES.TXT", "??X*.*", "NOXES.TXT"},
      {"README", "*.OLD", "README.OLD"},
      {"A.B", "*.", "A"},
  };
  for (const auto& c : cases) EXPECT_EQ(ApplyRenameMask(c.name, c.mask), c.result) << c.mask;
}

TEST(DosNames, PathsDevicesNumbers) {
  EXPECT_EQ(SplitDosPath("C:\\EMTEX\\*.BAT").dir, "C:\\EMTEX\\");
  EXPECT_EQ(SplitDosPath("C:\\EMTEX\\*.BAT").name, "*.BAT");
  EXPECT_EQ(SplitDosPath("C:X").dir, "C:");
  EXPECT_EQ(SplitDosPath("FILE").dir, "");
  EXPECT_EQ(JoinDosPath("C:\\EMTEX", "A"), "C:\\EMTEX\\A");
  EXPECT_EQ(JoinDosPath("C:\\", "A"), "C:\\A");
  EXPECT_EQ(JoinDosPath("", "A"), "A");
  EXPECT_TRUE(IsNulDevice("nul"));
  EXPECT_TRUE(IsNulDevice("C:\\EMTEX\\NUL"));
  EXPECT_TRUE(IsNulDevice("NUL.TXT"));
  EXPECT_FALSE(IsNulDevice("NULL"));
  EXPECT_TRUE(IsConDevice("con"));
  EXPECT_TRUE(HasWildcard("*.ZIP"));
  EXPECT_FALSE(HasWildcard("A.ZIP"));
  EXPECT_EQ(GroupThousands(0), "0");
  EXPECT_EQ(GroupThousands(999), "999");
  EXPECT_EQ(GroupThousands(1000), "1,000");
  EXPECT_EQ(GroupThousands(54645), "54,645");
  EXPECT_EQ(GroupThousands(1234567), "1,234,567");
}

}  // namespace
}  // namespace ql

namespace ql {
namespace {

TEST(DosNames, StorableNames) {
  for (const char* good : {"A", "SET_TEX.BAT", "emtex", "12345678.123", "A-B~1.$$$"})
    EXPECT_TRUE(IsStorableDosName(good)) << good;
  for (const char* bad : {"", ".", "..", "TOOLONGNAME", "A.TOOL", "A.B.C", "A.", "A B", "A*", "C:X",
                          "A\\B", "a/b", "NUL", "con.txt", "COM1", "LPT9.X", "\x1b[2J"})
    EXPECT_FALSE(IsStorableDosName(bad)) << bad;
}

}  // namespace
}  // namespace ql
