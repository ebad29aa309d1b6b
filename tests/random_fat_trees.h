// Random trees an image may hold and a session may leave, drawn from bytes
// (a fuzzer's input or a seeded generator's): names in both cases, 8.3 and
// long ones, so that kinds, cases and long names meet at the same place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/fat_commit.h"

namespace ql::test {

// before: what the image holds (every entry's folder in it); after: what a
// session made of it (DOS's changes, and new entries of host programs).
// Both sorted by path, after's image names kept (KeepImageNames).
void RandomTrees(const uint8_t* data, size_t size, FatTree& before, FatTree& after);

// The trees and the plan, for a finding's report (on stderr).
void TellTrees(const FatTree& before, const FatTree& after, const CommitPlan& plan);

}  // namespace ql::test
