// Random trees an image may hold and a session may leave: the write-back's
// plan, run on a model of the image, must succeed at every call and leave
// the session's tree (what DOS can name of it, and the image's long names
// it kept). And the same trees on a real image (clusters of 512 bytes to
// 4 KB, the input's length choosing): written back in place through the
// work file, the image must hold the model's tree, every file's bytes
// (those the plan never wrote too), fsck.fat clean.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"
#include "image/fat_commit.h"
#include "tests/fat_image_check.h"
#include "tests/fat_tree_model.h"
#include "tests/random_fat_trees.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ql::FatTree before, after;
  ql::test::RandomTrees(data, size, before, after);
  const ql::CommitPlan plan = ql::Plan(before, after);
  ql::test::FatTreeModel model(before);
  std::string why;
  if (!model.Apply(plan, after, why)) {
    ql::test::TellTrees(before, after, plan);
    std::fprintf(stderr, "a call failed: %s\n", why.c_str());
    __builtin_trap();
  }
  const std::string difference = ql::test::FatTreeModel::Difference(
      ql::test::FatTreeModel::Expected(before, after), model.nodes());
  if (!difference.empty()) {
    ql::test::TellTrees(before, after, plan);
    std::fprintf(stderr, "the image would differ: %s\n", difference.c_str());
    __builtin_trap();
  }
  const unsigned clusterSectors = 1u << (size % 4);
  const std::string real = ql::test::CheckInPlaceWriteBack(before, after, clusterSectors,
                                                           ql::fuzz::ScratchDir() / "image");
  if (!real.empty() && real != ql::test::kNoImageOfIt) {
    ql::test::TellTrees(before, after, plan);
    std::fprintf(stderr, "on an image of %u-byte clusters: %s\n", clusterSectors * 512,
                 real.c_str());
    __builtin_trap();
  }
  return 0;
}
