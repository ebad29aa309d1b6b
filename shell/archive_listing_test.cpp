// The archives' own directories, read through a window much smaller than
// they are: every entry in order with its name, size and kept mode, and
// nothing read from a part of the file the window has moved past.
#include "shell/archive_listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace ql {
namespace {

namespace fs = std::filesystem;
using test::RunProgram;
using test::TempDir;

// Names long enough, and files big enough, that the directory and the
// headers run over many windows.
std::string NameOf(int i) {
  return "dir" + std::to_string(i % 7) + "/" + std::string(40, 'n') + std::to_string(i) + ".txt";
}
std::uint64_t SizeOf(int i) {
  return static_cast<std::uint64_t>(i * 37 % 1000);
}
int ModeOf(int i) {
  return i % 3 == 0 ? 0444 : 0644;
}

std::vector<ArchiveEntry> List(ProgramKind kind, const fs::path& archive) {
  std::vector<ArchiveEntry> entries;
  EXPECT_TRUE(ForEachArchiveEntry(kind, archive.string(), [&](const ArchiveEntry& entry) {
    entries.push_back(entry);
    entries.back().header = {};  // valid only during the call
  }));
  return entries;
}

TEST(ArchiveListing, ZipEntriesAcrossTheWindow) {
  constexpr int kEntries = 3000;
  TempDir dir;
  const fs::path program = dir.Write("make.py", R"(
import os, stat, sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:
    for i in range(int(sys.argv[2])):
        info = zipfile.ZipInfo('dir%d/%s%d.txt' % (i % 7, 'n' * 40, i))
        info.create_system = 3
        info.external_attr = (stat.S_IFREG | (0o444 if i % 3 == 0 else 0o644)) << 16
        z.writestr(info, os.urandom(i * 37 % 1000))
)");
  const fs::path archive = dir.path() / "A.ZIP";
  ASSERT_EQ(
      RunProgram({"/usr/bin/python3", program.string(), archive.string(), std::to_string(kEntries)},
                 {"PATH=/usr/bin:/bin"}, "", dir.path())
          .exitCode,
      0);
  const std::vector<ArchiveEntry> entries = List(ProgramKind::Unzip, archive);
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(kEntries));
  for (int i = 0; i < kEntries; ++i) {
    EXPECT_EQ(entries[i].name, NameOf(i));
    EXPECT_EQ(entries[i].size, SizeOf(i)) << i;
    EXPECT_EQ(entries[i].unixMode, ModeOf(i)) << i;
    EXPECT_TRUE(entries[i].plain) << i;
  }
}

TEST(ArchiveListing, ArjEntriesAcrossTheWindow) {
  constexpr int kEntries = 400;
  TempDir dir;
  const fs::path stage = dir.MakeDir("stage");
  std::vector<std::string> argv = {"/usr/bin/arj", "a", "-y", "-m0",
                                   (dir.path() / "A.ARJ").string()};
  for (int i = 0; i < kEntries; ++i) {
    std::string body(SizeOf(i), '\0');
    for (std::size_t k = 0; k < body.size(); ++k) body[k] = static_cast<char>(k * 131 + i);
    const fs::path file = dir.Write("stage/" + NameOf(i), body);
    fs::permissions(file, static_cast<fs::perms>(ModeOf(i)));
    argv.push_back(NameOf(i));
  }
  ASSERT_EQ(RunProgram(argv, {"PATH=/usr/bin:/bin", "HOME=" + stage.string()}, "", stage).exitCode,
            0);
  const std::vector<ArchiveEntry> entries = List(ProgramKind::Arj, dir.path() / "A.ARJ");
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(kEntries));
  std::vector<bool> seen(kEntries);
  for (const ArchiveEntry& entry : entries) {
    // arj stores the files in its own order; each is known by its name.
    const std::size_t from = entry.name.find('n' + std::string(39, 'n')) + 40;
    const int i = std::stoi(entry.name.substr(from));
    ASSERT_GE(i, 0);
    ASSERT_LT(i, kEntries);
    seen[i] = true;
    EXPECT_EQ(entry.name, NameOf(i));
    EXPECT_EQ(entry.size, SizeOf(i)) << i;
    EXPECT_EQ(entry.unixMode & 0777, ModeOf(i)) << i;
    EXPECT_TRUE(entry.plain) << i;
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kEntries);
}

}  // namespace
}  // namespace ql
