// DIR, as small batches run by the real qlcmd on
// real drives.
#include <gtest/gtest.h>

#include "shell/shell_test_support.h"

namespace ql {
namespace {

using test::BatchCase;
using test::Lines;

class ListingCommands : public test::BatchCases {};

TEST_P(ListingCommands, OutputAndErrorlevel) {
  test::ExpectBatchCase(GetParam());
}

const BatchCase kListing[] = {
    {.name = "DirListing",
     .batch = Lines({"@echo off", "md sub", "dir"}),
     .files = {{"A.TXT", "12345"}},
     .contains = {" Volume in drive C has no label\r\n", " Directory of C:\\\r\n\r\n",
                  "A        TXT             5 ", "SUB          <DIR>", " file(s) ",
                  " bytes free\r\n"}},
    {.name = "DirOfMissingFiles",
     .batch = Lines({"@echo off", "dir *.zip"}),
     .contains = {" Directory of C:\\\r\n", "File not found\r\n"}},
};

INSTANTIATE_TEST_SUITE_P(Listing, ListingCommands, ::testing::ValuesIn(kListing),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ql
