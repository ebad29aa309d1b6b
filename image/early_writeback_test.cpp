// The copy's early writeback runs beside another writer of the file and
// leaves nothing behind: the bytes are the writer's, its thread is gone
// and holds the file no more, and no signal goes to it.
#include "image/early_writeback.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/test_support.h"

namespace ql {
namespace {

using test::ReadFileBytes;
using test::TempDir;

// How many of this process's descriptors name path.
int OpenDescriptors(const std::filesystem::path& path) {
  int count = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(fd.path(), ec) == path) ++count;
  }
  return count;
}

TEST(EarlyWriteback, FollowsAFileMadeAfterItStartsAndLetsGoOfIt) {
  TempDir dir;
  const std::filesystem::path file = dir.path() / "copy.img";
  std::string bytes;
  for (int i = 0; i < 4096; ++i) bytes += std::string(1024, static_cast<char>('a' + i % 26));
  {
    EarlyWriteback pushing(file.string());
    usleep(20000);  // it waits for the file to appear
    std::ofstream out(file, std::ios::binary);
    for (size_t at = 0; at < bytes.size(); at += 65536) {
      out.write(bytes.data() + at, 65536);
      out.flush();
      usleep(2000);
    }
    out.close();
    usleep(20000);
    pushing.Stop();
    EXPECT_EQ(OpenDescriptors(file), 0);
    pushing.Stop();  // a second stop is nothing
  }
  EXPECT_EQ(ReadFileBytes(file), bytes);
}

TEST(EarlyWriteback, StopsAtOnceForAFileThatNeverCame) {
  TempDir dir;
  EarlyWriteback pushing((dir.path() / "never").string());
  pushing.Stop();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "never"));
}

TEST(QuietThread, TakesNoSignalAndLeavesTheCallersMaskAlone) {
  sigset_t before, inside, after;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  std::thread thread = QuietThread([&inside] { pthread_sigmask(SIG_SETMASK, nullptr, &inside); });
  thread.join();
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) {
    EXPECT_TRUE(sigismember(&inside, sig)) << sig;
    EXPECT_EQ(sigismember(&before, sig), sigismember(&after, sig)) << sig;
  }
}

}  // namespace
}  // namespace ql
