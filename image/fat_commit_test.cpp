// The write-back's plan as a table: the tree the image holds, the tree the
// session left, and the mtools calls that turn the one into the other. Each
// plan is also run on a model of the image, which must end as the session's
// tree; shell/image_drive_test.cpp runs the real thing.
#include "image/fat_commit.h"

#include <gtest/gtest.h>

#include "tests/fat_tree_model.h"

namespace ql {
namespace {

using test::FatTreeModel;
using test::ShortTree;

struct PlanCase {
  const char* name;
  FatTree before, after;
  std::vector<std::string> plan;
};

void PrintTo(const PlanCase& c, std::ostream* os) {
  *os << c.name;
}

class CommitPlanTable : public ::testing::TestWithParam<PlanCase> {};

TEST_P(CommitPlanTable, TurnsTheImageIntoTheSessionsTree) {
  const PlanCase& c = GetParam();
  const CommitPlan plan = Plan(c.before, c.after);
  std::vector<std::string> lines;
  for (const MtoolsCall& call : plan) lines.push_back(Describe(call));
  EXPECT_EQ(lines, c.plan);
  FatTreeModel model(c.before);
  std::string why;
  ASSERT_TRUE(model.Apply(plan, c.after, why)) << why;
  EXPECT_EQ(FatTreeModel::Difference(FatTreeModel::Expected(c.before, c.after), model.nodes()), "");
}

const char* const kCopy = "mcopy -m -o -D o ";

INSTANTIATE_TEST_SUITE_P(
    Plans, CommitPlanTable,
    ::testing::Values(
        PlanCase{"Unchanged",
                 ShortTree({"A.TXT", "SUB/", "SUB/B.TXT+h"}),
                 ShortTree({"A.TXT", "SUB/", "SUB/B.TXT+h"}),
                 {}},
        PlanCase{
            "NewFile", ShortTree({}), ShortTree({"NEW.TXT"}), {kCopy + std::string("NEW.TXT ::/")}},
        PlanCase{
            "NewFilesOfADirectoryGoTogether",
            ShortTree({"SUB/"}),
            ShortTree({"SUB/", "SUB/A.TXT", "SUB/B.TXT", "C.TXT"}),
            {kCopy + std::string("C.TXT ::/"), kCopy + std::string("SUB/A.TXT SUB/B.TXT ::/SUB/")}},
        PlanCase{"RemovedFile",
                 ShortTree({"OLD.TXT+r"}),
                 ShortTree({}),
                 {"mattrib -r -h -s ::/OLD.TXT", "mdel ::/OLD.TXT"}},
        PlanCase{"ReplacedFileLosesItsReadOnlyBitFirst",
                 ShortTree({"A.TXT+r"}),
                 ShortTree({"A.TXT@2+r"}),
                 {"mattrib -r ::/A.TXT", kCopy + std::string("A.TXT ::/"),
                  "mattrib +a +r -h -s ::/A.TXT"}},
        PlanCase{"ReplacedFileGetsTheArchiveBitAlone",
                 ShortTree({"A.TXT+h"}),
                 ShortTree({"A.TXT@2"}),
                 {"mattrib -r ::/A.TXT", kCopy + std::string("A.TXT ::/"),
                  "mattrib +a -r -h -s ::/A.TXT"}},
        PlanCase{"NewDirectoryGoesInWhole",
                 ShortTree({}),
                 ShortTree({"NEW/", "NEW/A.TXT", "NEW/DEEP/", "NEW/DEEP/B.TXT+s"}),
                 {"mcopy -s -m NEW ::/", "mattrib +a -r -h +s ::/NEW/DEEP/B.TXT"}},
        PlanCase{"NewDirectoryHoldingWorkFilesIsMadeAndFilled",
                 ShortTree({}),
                 ShortTree({"NEW/!", "NEW/A.TXT"}),
                 {"mmd ::/NEW", kCopy + std::string("NEW/A.TXT ::/NEW/")}},
        PlanCase{"NewDirectoryWithAHostNameIsMadeInUpperCase",
                 ShortTree({}),
                 ShortTree({"new/", "new/a.txt"}),
                 {"mmd ::/NEW", kCopy + std::string("new/a.txt ::/NEW/A.TXT")}},
        PlanCase{"RemovedDirectoryGoesAtOnce",
                 ShortTree({"OLD/", "OLD/A.TXT+r", "OLD/SUB/", "OLD/SUB/B.TXT", "OLD.TXT"}),
                 ShortTree({"OLD.TXT"}),
                 {"mdeltree ::/OLD"}},
        PlanCase{"DirectoryReplacedByAFile",
                 ShortTree({"OLD/", "OLD/A.TXT"}),
                 ShortTree({"OLD@2"}),
                 {"mdeltree ::/OLD", kCopy + std::string("OLD ::/")}},
        PlanCase{"FileReplacedByADirectory",
                 ShortTree({"OLD+r"}),
                 ShortTree({"OLD/", "OLD/A.TXT@2"}),
                 {"mattrib -r -h -s ::/OLD", "mdel ::/OLD", "mcopy -s -m OLD ::/"}},
        PlanCase{"EmptyDirectoryReplacedByAHiddenFile",
                 ShortTree({"SUB/", "SUB/OLD/"}),
                 ShortTree({"SUB/", "SUB/OLD@2+h"}),
                 {"mdeltree ::/SUB/OLD", kCopy + std::string("SUB/OLD ::/SUB/"),
                  "mattrib +a -r +h -s ::/SUB/OLD"}},
        PlanCase{"DirectoryAttributes",
                 ShortTree({"SUB/", "TOP/+h"}),
                 ShortTree({"SUB/+hs", "TOP/", "NEW/+h"}),
                 {"mcopy -s -m NEW ::/", "mattrib +h +s ::/SUB", "mattrib +h -s ::/NEW",
                  "mattrib -h -s ::/TOP"}},
        PlanCase{"FileAttributesChangedWriteItAgain",
                 ShortTree({"A.TXT"}),
                 ShortTree({"A.TXT@2+rh"}),
                 {"mattrib -r ::/A.TXT", kCopy + std::string("A.TXT ::/"),
                  "mattrib +a +r +h -s ::/A.TXT"}},
        PlanCase{"NameRemadeInUpperCase",
                 ShortTree({"readme.txt", "sub/", "sub/a.txt"}),
                 ShortTree({"README.TXT@2", "SUB/", "SUB/A.TXT@2"}),
                 {"mdeltree ::/sub", "mattrib -r -h -s ::/readme.txt", "mdel ::/readme.txt",
                  "mcopy -s -m SUB ::/", kCopy + std::string("README.TXT ::/")}},
        PlanCase{"LowerCaseDirectoryOfTheImageGetsNewFiles",
                 ShortTree({"sub/", "sub/a.txt"}),
                 ShortTree({"sub/", "sub/a.txt", "sub/NEW.TXT"}),
                 {kCopy + std::string("sub/NEW.TXT ::/SUB/")}},
        PlanCase{"ALongNameWrittenByItsShortNameKeepsIt",
                 ShortTree({"LONGFI~1.TXT=Long File Name.txt"}),
                 ShortTree({"LONGFI~1.TXT@2+h=Long File Name.txt"}),
                 {"mattrib -r ::/LONGFI~1.TXT",
                  kCopy + std::string("LONGFI~1.TXT ::/Long File Name.txt"),
                  "mattrib +a -r +h -s ::/Long File Name.txt"}},
        PlanCase{"LongNamesRemovedAndWrittenInALongDirectory",
                 ShortTree({"LONGDI~1/=Long Directory", "LONGDI~1/LONGFI~1.TXT=Long File Name.txt",
                            "LONGDI~1/B.TXT"}),
                 ShortTree({"LONGDI~1/+h=Long Directory", "LONGDI~1/B.TXT@2", "LONGDI~1/NEW.TXT"}),
                 {"mattrib -r -h -s ::/LONGDI~1/LONGFI~1.TXT", "mdel ::/LONGDI~1/LONGFI~1.TXT",
                  "mattrib -r ::/LONGDI~1/B.TXT",
                  kCopy + std::string("LONGDI~1/B.TXT LONGDI~1/NEW.TXT ::/LONGDI~1/"),
                  "mattrib +a -r -h -s ::/LONGDI~1/B.TXT", "mattrib +h -s ::/Long Directory"}},
        PlanCase{"AnEntryDosCannotNameIsNeverWritten",
                 ShortTree({"Long File Name.txt", "Long Dir/"}),
                 ShortTree({"Long File Name.txt@2", "Long Dir/+h"}),
                 {}},
        PlanCase{"LongNamesOfTheImageStayAndNewOnesNeverGo",
                 ShortTree({"Long File Name.txt", "KEEP/", "KEEP/Another long one"}),
                 ShortTree({"Long File Name.txt", "KEEP/", "Made by a host program.txt"}),
                 {"mattrib -r -h -s ::/KEEP/Another long one", "mdel ::/KEEP/Another long one"}}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ql
