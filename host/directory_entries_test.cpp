// Every name of a directory, once, also past one batch of the kernel's and
// with names renamed away while it is read.
#include "host/directory_entries.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "tests/test_support.h"

namespace ql {
namespace {

int OpenDirectory(const std::filesystem::path& path) {
  return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

TEST(DirectoryEntries, GivesEveryNameWithItsTypeAndInodeFromTheStart) {
  test::TempDir dir;
  // Long names: 3,000 of them fill several of the kernel's batches.
  std::set<std::string> written;
  for (int i = 0; i < 3000; ++i) {
    const std::string name = std::string(60, 'n') + std::to_string(i);
    dir.Write(name, "x");
    written.insert(name);
  }
  dir.MakeDir("SUB");
  const int fd = OpenDirectory(dir.path());
  ASSERT_GE(fd, 0);
  // A descriptor already read to its end is read again from the start.
  for (int pass = 0; pass < 2; ++pass) {
    std::set<std::string> seen;
    std::map<std::string, unsigned char> types;
    bool inodesMatch = true;
    EXPECT_TRUE(ForEachDirectoryEntry(fd, [&](const char* name, unsigned char type, ino_t ino) {
      EXPECT_TRUE(seen.insert(name).second) << name;
      types[name] = type;
      struct stat st {};
      inodesMatch =
          inodesMatch && fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_ino == ino;
    }));
    EXPECT_EQ(seen.size(), written.size() + 1);
    EXPECT_TRUE(seen.contains("SUB"));
    EXPECT_FALSE(seen.contains(".") || seen.contains(".."));
    EXPECT_TRUE(inodesMatch);
    if (types["SUB"] != DT_UNKNOWN) {
      EXPECT_EQ(types["SUB"], DT_DIR);
      EXPECT_EQ(types[*written.begin()], DT_REG);
    }
  }
  close(fd);
}

TEST(DirectoryEntries, NamesMovedAwayWhileReadingAreNotLost) {
  test::TempDir dir;
  const std::filesystem::path out = dir.MakeDir("out");
  const std::filesystem::path in = dir.MakeDir("in");
  for (int i = 0; i < 2000; ++i) dir.Write("in/file" + std::to_string(i), "x");
  const int fd = OpenDirectory(in);
  const int outFd = OpenDirectory(out);
  ASSERT_GE(fd, 0);
  ASSERT_GE(outFd, 0);
  int moved = 0;
  EXPECT_TRUE(ForEachDirectoryEntry(fd, [&](const char* name, unsigned char, ino_t) {
    if (renameat(fd, name, outFd, name) == 0) ++moved;
  }));
  EXPECT_EQ(moved, 2000);
  close(fd);
  close(outFd);
}

TEST(DirectoryEntries, ADescriptorThatIsNoDirectoryIsAFailure) {
  test::TempDir dir;
  const int fd = open(dir.Write("file", "x").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int calls = 0;
  EXPECT_FALSE(ForEachDirectoryEntry(fd, [&](const char*, unsigned char, ino_t) { ++calls; }));
  EXPECT_FALSE(ForEachDirectoryEntry(-1, [&](const char*, unsigned char, ino_t) { ++calls; }));
  EXPECT_EQ(calls, 0);
  close(fd);
}

}  // namespace
}  // namespace ql
