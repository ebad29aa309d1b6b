// The in-place write-back on real images: trees before and after (random
// ones, and a few made by hand) written back through the work file and
// the regions, then the image read back against the model, byte by byte.
// Clusters of 512 bytes to 2 KB share the file system's 4 KB blocks, where
// copying what mtools wrote blindly would zero the neighbours' bytes.
#include "image/in_place_commit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "tests/fat_image_check.h"
#include "tests/fat_tree_model.h"
#include "tests/random_fat_trees.h"
#include "tests/test_support.h"

namespace ql {
namespace {

using test::ShortTree;

class RandomTreesOnAnImage : public ::testing::TestWithParam<unsigned> {};

TEST_P(RandomTreesOnAnImage, EndAsTheModelSays) {
  test::TempDir dir;
  int made = 0;
  for (unsigned seed = 0; seed < 32; ++seed) {
    std::mt19937 random(seed * 7919 + GetParam());
    std::vector<uint8_t> bytes(8 + random() % 48);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    FatTree before, after;
    test::RandomTrees(bytes.data(), bytes.size(), before, after);
    const std::string why =
        test::CheckInPlaceWriteBack(before, after, GetParam(), dir.path() / "image");
    if (why == test::kNoImageOfIt) continue;
    ++made;
    EXPECT_EQ(why, "") << "seed " << seed;
  }
  EXPECT_GE(made, 10);
  std::printf("%d of 32 pairs of trees made as images\n", made);
}

INSTANTIATE_TEST_SUITE_P(ClusterSectors, RandomTreesOnAnImage, ::testing::Values(1u, 2u, 4u, 8u),
                         [](const auto& info) { return std::to_string(info.param * 512) + "B"; });

struct HandCase {
  const char* name;
  FatTree before, after;
};
void PrintTo(const HandCase& c, std::ostream* os) {
  *os << c.name;
}
class HandMadeTreesOnAnImage : public ::testing::TestWithParam<HandCase> {};

TEST_P(HandMadeTreesOnAnImage, EndAsTheModelSaysAtEveryClusterSize) {
  test::TempDir dir;
  for (const unsigned sectors : {1u, 2u, 4u, 8u}) {
    EXPECT_EQ(test::CheckInPlaceWriteBack(GetParam().before, GetParam().after, sectors,
                                          dir.path() / "image"),
              "")
        << sectors * 512 << "-byte clusters";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandMadeTreesOnAnImage,
    ::testing::Values(
        // Neighbours in one 4 KB block: B written again, A and C kept.
        HandCase{"AFileBetweenOthersWrittenAgain", ShortTree({"A.TXT@1", "B.TXT@2", "C.TXT@3"}),
                 ShortTree({"A.TXT@1", "B.TXT@4", "C.TXT@3", "D.TXT@5"})},
        HandCase{"RemovedFilesFreeTheirClustersForNewOnes",
                 ShortTree({"A.TXT@1", "OLD/", "OLD/B.TXT@2", "C.TXT@3"}),
                 ShortTree({"A.TXT@1", "NEW/", "NEW/D.TXT@6", "NEW/E.TXT@7", "C.TXT@3"})},
        HandCase{"ADirectoryGrowsPastItsCluster", ShortTree({"SUB/", "SUB/A.TXT@1", "Z.TXT@2"}),
                 ShortTree({"SUB/",         "SUB/A.TXT@1",  "SUB/B.TXT@3",  "SUB/C.TXT@4",
                            "SUB/D.TXT@5",  "SUB/E.TXT@6",  "SUB/F.TXT@7",  "SUB/G.TXT@8",
                            "SUB/H.TXT@9",  "SUB/I.TXT@10", "SUB/J.TXT@11", "SUB/K.TXT@12",
                            "SUB/L.TXT@13", "SUB/M.TXT@14", "SUB/N.TXT@15", "SUB/O.TXT@16",
                            "SUB/P.TXT@17", "SUB/Q.TXT@18", "SUB/R.TXT@19", "Z.TXT@2"})},
        HandCase{"LongNamesKeptAndAttributesChanged",
                 ShortTree({"LONGNA~1.TXT@1=Longna name.txt", "LONGDI~1/=Longdi name",
                            "LONGDI~1/A.TXT@2+r", "B.TXT@3+h"}),
                 ShortTree({"LONGNA~1.TXT@4=Longna name.txt", "LONGDI~1/+h=Longdi name",
                            "LONGDI~1/A.TXT@2+r", "B.TXT@5"})}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ql
