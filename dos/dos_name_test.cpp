#include "dos/dos_name.h"

#include <gtest/gtest.h>

namespace ql {
namespace {

struct MatchCase {
  const char* pattern;
  const char* name;
  bool matches;
};

class DosPatternTest : public testing::TestWithParam<MatchCase> {};

TEST_P(DosPatternTest, MatchesLikeFindFirst) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(MatchesDosPattern(c.pattern, c.name), c.matches) << c.pattern << " on " << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DosPatternTest,
    testing::Values(
        // "?" matches the blank padding too.
        MatchCase{"QUILET??.INS", "QUILET.INS", true},
        MatchCase{"QUILET??.INS", "QUILET02.INS", true},
        MatchCase{"QUILET??.INS", "quilet02.ins", true},
        MatchCase{"quilet??.ins", "QUILET7.INS", true},
        MatchCase{"QUILET?.INS", "QUILET02.INS", false},
        MatchCase{"QUILET??.INS", "QUILET02.IN", false}, MatchCase{"?.?", "A", true},
        MatchCase{"?.?", "AB", false}, MatchCase{"?.?", "A.B", true},
        // "*" fills its own part only; no dot means no extension.
        MatchCase{"*.*", "README", true}, MatchCase{"*.*", "FONTS.ZIP", true},
        MatchCase{"*", "README", true}, MatchCase{"*", "README.TXT", false},
        MatchCase{"*.", "README", true}, MatchCase{"*.", "A.TXT", false},
        MatchCase{"*.ZIP", "FONTS.ZIP", true}, MatchCase{"*.ZIP", "FONTS.ARJ", false},
        MatchCase{"F*.Z*", "fonts.zip", true}, MatchCase{"A*B.TXT", "AXYZ.TXT", true},
        MatchCase{"FONTS", "FONTS.ZIP", false}, MatchCase{"FONTS.ZIP", "fonts.zip", true},
        MatchCase{"*.T", "A.TXT", false},
        // Names and patterns that are no DOS names never match.
        MatchCase{"*.*", ".", false}, MatchCase{"*.*", "..", false},
        MatchCase{"*.*", "LONGFILENAME.TXT", false}, MatchCase{"*.*", "A.TEXT", false},
        MatchCase{"*.*", ".profile", false}, MatchCase{"A<.TXT", "A<.TXT", false},
        MatchCase{"TOOLONGNAME.TXT", "TOOLONGN.TXT", false}, MatchCase{"*.A.B", "X.A", false}));

struct NameCase {
  const char* name;
  bool valid;
  const char* normalized;  // nullptr when NormalizeDosName refuses
};

TEST(DosNameTest, ValidityAndNormalForm) {
  const NameCase cases[] = {
      {"README", true, "README"},
      {"readme.txt", true, "README.TXT"},
      {"A", true, "A"},
      {"12345678.123", true, "12345678.123"},
      {"{}~!.#$%", true, "{}~!.#$%"},
      {"A-B_C'D.@^`", true, "A-B_C'D.@^`"},
      {"README.", false, "README"},
      {"", false, nullptr},
      {".", false, nullptr},
      {"..", false, nullptr},
      {"A.B.C", false, nullptr},
      {".PROFILE", false, nullptr},
      {"TOOLONGNA", false, nullptr},
      {"A.ABCD", false, nullptr},
      {"A B", false, nullptr},
      {"A+B", false, nullptr},
      {"A*", false, nullptr},
      {"A?", false, nullptr},
      {"A\\B", false, nullptr},
      {"A\x01", false, nullptr},
      {"caf\xc3\xa9", false, nullptr},
      {"A..", false, nullptr},
      {"NUL", false, nullptr},
      {"con.txt", false, nullptr},
      {"LPT1.", false, nullptr},
      {"COM5", true, "COM5"},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(IsValidDosName(c.name), c.valid) << c.name;
    const std::optional<std::string> normal = NormalizeDosName(c.name);
    if (c.normalized)
      EXPECT_EQ(normal, std::string(c.normalized)) << c.name;
    else
      EXPECT_FALSE(normal) << c.name;
  }
}

TEST(DosNameTest, FcbFormPadsAndFills) {
  EXPECT_EQ(ToFcbName("ab.c", false), "AB      C  ");
  EXPECT_EQ(ToFcbName("Q*.I*", true), "Q???????I??");
  EXPECT_EQ(ToFcbName("*", true), "????????   ");
  EXPECT_FALSE(ToFcbName("Q*.I*", false));
  EXPECT_FALSE(ToFcbName("A*<", true));
}

TEST(DosNameTest, UpperCaseIsAsciiOnly) {
  EXPECT_EQ(DosUpper('a'), 'A');
  EXPECT_EQ(DosUpper('z'), 'Z');
  EXPECT_EQ(DosUpper('@'), '@');
  EXPECT_EQ(DosUpper('\xe4'), '\xe4');  // no code page decides here
  EXPECT_EQ(DosUpper("quilet\xe4.ins"), "QUILET\xe4.INS");
}

TEST(DosNameTest, RenameMask) {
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

TEST(DosNameTest, DevicesAndWildcards) {
  EXPECT_TRUE(IsNulDevice("nul"));
  EXPECT_TRUE(IsNulDevice("C:\\EMTEX\\NUL"));
  EXPECT_TRUE(IsNulDevice("NUL.TXT"));
  EXPECT_FALSE(IsNulDevice("NULL"));
  EXPECT_TRUE(IsConDevice("con"));
  EXPECT_TRUE(HasDosWildcard("*.ZIP"));
  EXPECT_TRUE(HasDosWildcard("A?.ZIP"));
  EXPECT_FALSE(HasDosWildcard("A.ZIP"));
}

TEST(DosNameTest, StorableNames) {
  for (const char* good :
       {"A", "SET_TEX.BAT", "emtex", "12345678.123", "A-B~1.$$$", "COM5", "NULL"})
    EXPECT_TRUE(IsValidDosName(good)) << good;
  for (const char* bad :
       {"", ".", "..", "TOOLONGNAME", "A.TOOL", "A.B.C", "A.", "A B", "A*", "C:X", "A\\B", "a/b",
        "NUL", "con.txt", "COM1", "LPT3.X", "aux", "Clock$", "\x1b[2J"})
    EXPECT_FALSE(IsValidDosName(bad)) << bad;
}

}  // namespace
}  // namespace ql

namespace ql {
namespace {

TEST(DosNameTest, DevicesInEveryDirectoryWithAnyExtension) {
  const std::pair<const char*, DosDevice> cases[] = {
      {"NUL", DosDevice::Nul},      {"nul.xyz", DosDevice::Nul},
      {"SRC\\NUL", DosDevice::Nul}, {"C:\\EMTEX\\Nul.", DosDevice::Nul},
      {"C:NUL", DosDevice::Nul},    {"con", DosDevice::Con},
      {"PRN.TXT", DosDevice::Prn},  {"aux", DosDevice::Aux},
      {"COM1", DosDevice::Com},     {"com4.log", DosDevice::Com},
      {"LPT1", DosDevice::Lpt},     {"LPT3", DosDevice::Lpt},
      {"CLOCK$", DosDevice::Clock}, {"NULL", DosDevice::None},
      {"COM5", DosDevice::None},    {"LPT4", DosDevice::None},
      {"COM", DosDevice::None},     {"NUL\\A.TXT", DosDevice::None},
      {"XNUL", DosDevice::None},    {"", DosDevice::None},
  };
  for (const auto& [name, device] : cases) {
    EXPECT_EQ(DosDeviceOf(name), device) << name;
    EXPECT_EQ(IsDosDeviceName(name), device != DosDevice::None) << name;
  }
  EXPECT_EQ(DosDeviceName("c:\\src\\lpt2.prn"), "LPT2");
  EXPECT_EQ(DosDeviceName("A.TXT"), "");
}

}  // namespace
}  // namespace ql
