#include "shell/program_table.h"

#include <gtest/gtest.h>

namespace ql {
namespace {

TEST(ProgramTable, BuiltInNamesAndSetting) {
  std::string warning;
  const ProgramTable table = ProgramTable::Build(
      "/opt/ql/ql____p",
      " pkunzip.exe = /usr/bin/unzip ; tex=/usr/bin/tex;;bad;=x;a\\b=y;ARJ=arj32", warning);
  struct Case {
    const char* name;
    ProgramKind kind;
    const char* host;
  } cases[] = {
      {"ql____p", ProgramKind::Installer, "/opt/ql/ql____p"},
      {"UNZIP", ProgramKind::Unzip, "unzip"},
      {"ask", ProgramKind::Ask, ""},
      {"PKUNZIP", ProgramKind::Unzip, "/usr/bin/unzip"},
      {"Tex", ProgramKind::Host, "/usr/bin/tex"},
      {"arj", ProgramKind::Host, "arj32"},  // the setting overrides
  };
  for (const Case& c : cases) {
    const ProgramEntry* entry = table.Find(c.name);
    ASSERT_NE(entry, nullptr) << c.name;
    EXPECT_EQ(entry->kind, c.kind) << c.name;
    EXPECT_EQ(entry->host, c.host) << c.name;
  }
  EXPECT_TRUE(table.Find("ASK")->needsDosFile);
  EXPECT_EQ(table.Find("DIR"), nullptr);
  EXPECT_NE(warning.find("ignored \"bad\""), std::string::npos) << warning;
  EXPECT_NE(warning.find("ignored \"=x\""), std::string::npos) << warning;
  EXPECT_NE(warning.find("ignored \"a\\b=y\""), std::string::npos) << warning;
}

}  // namespace
}  // namespace ql
