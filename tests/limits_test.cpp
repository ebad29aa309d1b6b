// The installer program at the limits of its input: huge values, deep
// directories, huge and strange files. Each run ends in a clear message or a
// correct result, within bounded memory.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_drives.h"
#include "tests/test_support.h"

namespace ql {
namespace {

namespace fs = std::filesystem;
using test::DosText;
using test::Frame;
using test::ReadFileBytes;
using test::TempDir;

#if defined(__SANITIZE_ADDRESS__)
constexpr long kMaxMemoryKb = 1024 * 1024;  // the sanitizers' own shadow and quarantine
#else
constexpr long kMaxMemoryKb = 64 * 1024;
#endif

const std::string kHeader = DosText(test::kBatchHeader);
const std::string kTrailer = DosText(test::kBatchTrailer);
const std::string kQuit = kHeader + kTrailer;

const std::string kDisk1 = DosText(
    "1  Quillet base system\n"
    "tex      -        TeX program and plain format\n");
const std::string kDisk2 = DosText(
    "2  Quillet extras\n"
    "fonts    -        More fonts\n");

std::string Garbage(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

// The machine of one run: drive A (source), C (destination), the
// environment and where the run starts.
struct World {
  test::TestDrives drives{"AC"};
  const TempDir& dir = drives.dir();
  std::vector<std::string> env =
      drives.Env({"QLSETUP_SCREEN=" + (dir.path() / "screen.txt").string()});
  fs::path cwd = dir.path() / "A";
  bool asOtherUser = false;  // run without root's power over permissions

  fs::path Write(const std::string& relative, const std::string& bytes) const {
    return dir.Write(relative, bytes);
  }
  fs::path Batch() const { return dir.path() / "C/EMTEX/BIN/QLSETUP.BAT"; }
  // A destination that passes every check of a later disk.
  void LaterDiskReady(const std::string& path = "C:\\TOOLS") {
    dir.MakeDir("C/EMTEX/BIN");
    Write("C/EMTEX/SET_TEX.BAT", "set EMTEXDIR=C:\\EMTEX\r\n");
    Write("C/TOOLS/UNZIP.EXE", "x");
    Write("C/TOOLS/ASK.EXE", "x");
    env.push_back("EMTEXDIR=C:\\EMTEX");
    env.push_back("QLSETUP_PATH=" + path);
  }
  // A host program standing in for COMSPEC: "type descript.ion" shows the
  // file as it is.
  void TypeThroughComspec() {
    const fs::path comspec = Write("comspec.sh",
                                   "#!/bin/sh\n"
                                   "[ \"$2\" = 'type descript.ion' ] && exec cat DESCRIPT.ION\n"
                                   "exit 1\n");
    fs::permissions(comspec, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    env.push_back("COMSPEC=" + comspec.string());
  }
};

struct Outcome {
  int exitCode = -1;
  std::string out;
  long maxMemoryKb = 0;
  std::vector<Frame> frames;
};

// Runs ql____p with these arguments and keys; its peak memory from wait4.
Outcome RunInstaller(const World& world, const std::vector<std::string>& args,
                     const std::string& keys) {
  std::vector<std::string> argv = {world.asOtherUser
                                       ? test::RunnableByAnyone("ql____p", world.dir.path())
                                       : test::BinPath("ql____p")};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argp, envp;
  for (const auto& a : argv) argp.push_back(const_cast<char*>(a.c_str()));
  argp.push_back(nullptr);
  for (const auto& e : world.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    if (world.asOtherUser &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      _exit(126);
    if (chdir(world.cwd.c_str()) != 0) _exit(127);
    execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  std::thread writer([fd = in[1], &keys] {
    (void)!write(fd, keys.data(), keys.size());
    close(fd);
  });
  Outcome outcome;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    outcome.out.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  writer.join();
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.maxMemoryKb = usage.ru_maxrss;
  outcome.frames = test::ParseFrames(ReadFileBytes(world.dir.path() / "screen.txt"));
  return outcome;
}

// The first frame whose row holds the text, or nullptr.
const Frame* FrameWith(const Outcome& outcome, int row, const std::string& text) {
  for (const Frame& f : outcome.frames)
    if (f.Row(row).find(text) != std::string::npos) return &f;
  return nullptr;
}

struct LimitCase {
  const char* name;
  std::function<void(World&)> setup;
  std::vector<std::string> args = {"a", "c"};
  std::string keys = {};
  int exitCode = 0;
  std::string message = {};  // row 10 of the last frame begins with it; without
                             // frames, the program's output holds it
  std::optional<std::string> batch = std::nullopt;  // the batch afterwards; nullopt: none
  std::function<void(const World&, const Outcome&)> check = nullptr;
};

void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << c.name;
}

class Limits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(Limits, EndSoundly) {
  const LimitCase& c = GetParam();
  World world;
  c.setup(world);
  if (world.asOtherUser && getuid() == 0) {
    // Root reads whatever the permission bits say: the run drops to nobody,
    // who must reach the folders.
    fs::permissions(world.dir.path(), fs::perms::all);
  } else if (world.asOtherUser) {
    world.asOtherUser = false;  // not root: the bits already bind this user
  }
  const Outcome outcome = RunInstaller(world, c.args, c.keys);
  ASSERT_NE(outcome.exitCode, 126) << "could not become another user";
  EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.out.substr(0, 300);
  EXPECT_LT(outcome.maxMemoryKb, kMaxMemoryKb);
  if (!c.message.empty()) {
    if (outcome.frames.empty()) {
      EXPECT_NE(outcome.out.find(c.message), std::string::npos) << outcome.out.substr(0, 300);
    } else {
      const Frame& last = outcome.frames.back();
      EXPECT_EQ(last.TextAt(1, 10, static_cast<int>(c.message.size())), c.message);
      EXPECT_EQ(last.ColourAt(1, 10), '4');
    }
  }
  if (c.batch)
    EXPECT_EQ(ReadFileBytes(world.Batch()), *c.batch);
  else
    EXPECT_FALSE(fs::exists(world.Batch()));
  if (c.check) c.check(world, outcome);
}

// Sixty-three characters of directory, the most DOS keeps, and one more.
const std::string kDeep63 = "DIRECTRY\\DIRECTRY\\DIRECTRY\\DIRECTRY\\DIRECTRY\\DIRECTRY\\DIRECTRY";
const std::string kDeep72 = kDeep63 + "\\DIRECTRY";
std::string HostOf(const std::string& dos) {
  std::string host = dos;
  for (char& ch : host)
    if (ch == '\\') ch = '/';
  return host;
}

// A PATH of a thousand entries: folders that exist, folders that do not,
// other drives, names DOS cannot have, empty entries; then the tools.
std::string ThousandEntryPath(World& world, bool withTools) {
  std::string path;
  for (int i = 0; i < 999; ++i) {
    char entry[32];
    switch (i % 5) {
      case 0:
        std::snprintf(entry, sizeof entry, "C:\\P\\D%04d", i);
        world.dir.MakeDir("C/P/D" + std::string(entry + 6));
        break;
      case 1:
        std::snprintf(entry, sizeof entry, "C:\\MISSING\\M%04d", i);
        break;
      case 2:
        std::snprintf(entry, sizeof entry, "Q:\\X%d", i);
        break;
      case 3:
        std::snprintf(entry, sizeof entry, "C:\\not a dos name %d", i);
        break;
      default:
        entry[0] = '\0';
    }
    path += entry;
    path += ';';
  }
  path += withTools ? "C:\\TOOLS" : "C:\\NOTOOLS";
  return path;
}

const std::string kTexBatch = kHeader +
                              DosText(
                                  "C:\n"
                                  "cd C:\\\n"
                                  "unzip -x -C -o A:\\tex.zip\n"
                                  "cd C:\\emtex\n"
                                  "qlsetup A C\n") +
                              kTrailer;

const LimitCase kLimits[] = {
    // EMTEXDIR: the message is cut to its 128-byte text.
    {.name = "EmtexDirOfTenThousandCharacters",
     .setup =
         [](World& w) {
           w.Write("A/QUILET02.INS", kDisk2);
           w.LaterDiskReady();
           w.env.push_back("EMTEXDIR=C:\\EMTEX" + std::string(9992, 'X'));
           std::erase(w.env, std::string("EMTEXDIR=C:\\EMTEX"));
         },
     .keys = "q",
     .exitCode = 2,
     .message = "Attempt to install in C:\\EMTEX. EMTEXDIR says C:\\EMTEX" + std::string(25, 'X'),
     .check =
         [](const World&, const Outcome& o) {
           // 127 characters of message: row 10 and 47 of row 11
           // before the help text covers it.
           ASSERT_FALSE(o.frames.empty());
           EXPECT_EQ(o.frames.back().TextAt(1, 10, 80).back(), 'X');
         }},
    {.name = "PathOfAThousandEntriesFindsTheToolsAtTheEnd",
     .setup =
         [](World& w) {
           w.Write("A/QUILET02.INS", kDisk2);
           w.LaterDiskReady(ThousandEntryPath(w, true));
         },
     .keys = "q",
     .exitCode = 4,
     .batch = kQuit,
     .check =
         [](const World&, const Outcome& o) {
           ASSERT_FALSE(o.frames.empty());
           EXPECT_EQ(o.frames.front().TextAt(1, 10, 5), "% ***");
         }},
    {.name = "PathOfAThousandEntriesWithoutTheTools",
     .setup =
         [](World& w) {
           w.Write("A/QUILET02.INS", kDisk2);
           w.LaterDiskReady(ThousandEntryPath(w, false));
         },
     .keys = "q",
     .exitCode = 2,
     .message = "unzip.exe not found in PATH, copy it from disk 1"},
    // The deepest source DOS allows works; a deeper one is refused at
    // start, before anything is touched.
    {.name = "SourceOfSixtyThreeCharacters",
     .setup =
         [](World& w) {
           w.Write("C/" + HostOf(kDeep63) + "/QUILET01.INS", kDisk1);
           w.Write("C/" + HostOf(kDeep63) + "/TEX.ZIP", "zip");
           w.dir.MakeDir("D");
           w.env.push_back("QLSETUP_DRIVE_D=" + (w.dir.path() / "D").string());
           w.env.push_back("QLSETUP_CWD_C=\\" + kDeep63);
         },
     .args = {"c", "d"},
     .keys = "a",
     .check =
         [](const World& w, const Outcome&) {
           EXPECT_EQ(ReadFileBytes(w.dir.path() / "D/EMTEX/BIN/QLSETUP.BAT"),
                     kHeader +
                         DosText("D:\ncd D:\\\nunzip -x -C -o C:\\" + kDeep63 +
                                 "\\tex.zip\ncd D:\\emtex\nqlsetup C D\n") +
                         kTrailer);
         }},
    {.name = "SourceDeeperThanDosAllows",
     .setup =
         [](World& w) {
           w.Write("C/" + HostOf(kDeep72) + "/QUILET01.INS", kDisk1);
           w.dir.MakeDir("D");
           w.env.push_back("QLSETUP_DRIVE_D=" + (w.dir.path() / "D").string());
           w.env.push_back("QLSETUP_CWD_C=\\" + kDeep72);
         },
     .args = {"c", "d"},
     .keys = "a",
     .exitCode = 2,
     .message = "QLSETUP_CWD_C=\\" + kDeep72 +
                ": no such directory on drive C: (8.3 names, at most 63 characters)",
     .check =
         [](const World& w, const Outcome& o) {
           EXPECT_TRUE(o.frames.empty());
           EXPECT_TRUE(fs::is_empty(w.dir.path() / "D"));
         }},
    {.name = "HostWorkingDirectoryDeeperThanDosAllows",
     .setup =
         [](World& w) {
           w.Write("C/" + HostOf(kDeep72) + "/QUILET01.INS", kDisk1);
           w.dir.MakeDir("D");
           w.env.push_back("QLSETUP_DRIVE_D=" + (w.dir.path() / "D").string());
           w.cwd = w.dir.path() / "C" / HostOf(kDeep72);
         },
     .args = {"c", "d"},
     .keys = "a",
     .exitCode = 2,
     .message = "is not a DOS directory there (8.3 names, at most 63 characters)",
     .check =
         [](const World& w, const Outcome& o) {
           EXPECT_TRUE(o.frames.empty());
           EXPECT_TRUE(fs::is_empty(w.dir.path() / "D"));
         }},
    // Ten megabytes of install list: only the title and eleven entries
    // are ever read, or the blanks are skipped through.
    {.name = "InstallListOfTenMegabytesOfGarbage",
     .setup = [](World& w) { w.Write("A/QUILET01.INS", "1" + Garbage(10 << 20, 1)); },
     .keys = "q",
     .exitCode = 4,
     .batch = kQuit},
    {.name = "InstallListOfTenMegabytesWithoutBlanks",
     .setup =
         [](World& w) {
           std::string bytes = "1" + Garbage(10 << 20, 2);
           for (char& ch : bytes)
             if (ch == ' ' || (ch >= 9 && ch <= 13) || ch == 26) ch = 'x';
           w.Write("A/QUILET01.INS", bytes);
         },
     .keys = "q",
     .exitCode = 4,
     .batch = kQuit,
     .check =
         [](const World&, const Outcome& o) {
           // Eleven entries, A to K, as the first of them shows.
           ASSERT_FALSE(o.frames.empty());
           EXPECT_EQ(o.frames.front().TextAt(1, 22, 1), "K");
           EXPECT_EQ(o.frames.front().TextAt(1, 23, 1), "T");  // "Type your choice"
         }},
    {.name = "InstallListOfTenMegabytesOfBlanks",
     .setup =
         [](World& w) {
           w.Write("A/QUILET01.INS", DosText("1  Title\n") + std::string(10 << 20, ' '));
         },
     .keys = "q",
     .exitCode = 4,
     .batch = kQuit},
    // A hundred thousand files beside the install list.
    {.name = "HundredThousandFilesInTheSource",
     .setup =
         [](World& w) {
           w.Write("A/QUILET01.INS", kDisk1);
           w.Write("A/TEX.ZIP", "zip");
           for (int i = 0; i < 100000; ++i) {
             char name[32];
             std::snprintf(name, sizeof name, "A/F%07d.ARJ", i);
             const int fd = open((w.dir.path() / name).c_str(), O_CREAT | O_WRONLY, 0644);
             if (fd >= 0) close(fd);
           }
         },
     .keys = "y",
     .batch = kHeader +
              DosText("C:\ncd C:\\\narj x -jycno A:\\*.arj\nunzip -x -C -o A:\\*.zip\n"
                      "cd C:\\emtex\nqlsetup A C\n") +
              kTrailer},
    // A megabyte through "type": the screen scrolls and holds its last
    // rows, whatever the bytes.
    {.name = "DescriptIonOfOneMegabyte",
     .setup =
         [](World& w) {
           w.Write("A/QUILET01.INS", kDisk1);
           std::string text;
           for (int i = 0; text.size() < (1 << 20); ++i)
             text += "description line " + std::to_string(i) + "\r\n";
           w.Write("A/DESCRIPT.ION", text + "the very last line\r\n");
           w.TypeThroughComspec();
         },
     .keys = "wxq",
     .exitCode = 4,
     .batch = kQuit,
     .check =
         [](const World&, const Outcome& o) {
           const Frame* f = FrameWith(o, 24, "Press a key when ready....");
           ASSERT_NE(f, nullptr);
           EXPECT_EQ(f->TextAt(1, 24, 18), "the very last line");
           EXPECT_NE(f->Row(23).find("description line "), std::string::npos);
         }},
    {.name = "DescriptIonOfOneMegabyteThroughTheInterpreter",
     .setup =
         [](World& w) {
           w.Write("A/QUILET01.INS", kDisk1);
           std::string text;
           for (int i = 0; text.size() < (1 << 20); ++i)
             text += "description line " + std::to_string(i) + "\r\n";
           w.Write("A/DESCRIPT.ION", text + "the very last line\r\n");
           w.env.push_back("COMSPEC=" + test::BinPath("qlcmd"));
           w.env.push_back("PATH=/usr/bin:/bin");
         },
     .keys = "wxq",
     .exitCode = 4,
     .batch = kQuit,
     .check =
         [](const World&, const Outcome& o) {
           const Frame* f = FrameWith(o, 24, "Press a key when ready....");
           ASSERT_NE(f, nullptr);
           EXPECT_EQ(f->TextAt(1, 24, 18), "the very last line");
         }},
    {.name = "DescriptIonOfOneMegabyteOfLineFeeds",
     .setup =
         [](World& w) {
           w.Write("A/QUILET01.INS", kDisk1);
           w.Write("A/DESCRIPT.ION", std::string(1 << 20, '\n') + "end");
           w.TypeThroughComspec();
         },
     .keys = "wxq",
     .exitCode = 4,
     .batch = kQuit,
     .check =
         [](const World&, const Outcome& o) {
           const Frame* f = FrameWith(o, 24, "Press a key when ready....");
           ASSERT_NE(f, nullptr);
           EXPECT_EQ(f->TextAt(1, 25, 3), "end");  // a line feed keeps the column
         }},
    {.name = "DescriptIonOfOneMegabyteOfGarbage",
     .setup =
         [](World& w) {
           w.Write("A/QUILET01.INS", kDisk1);
           w.Write("A/DESCRIPT.ION", Garbage(1 << 20, 3));
           w.TypeThroughComspec();
         },
     .keys = "wxq",
     .exitCode = 4,
     .batch = kQuit,
     .check =
         [](const World&, const Outcome& o) {
           EXPECT_NE(FrameWith(o, 24, "Press a key when ready...."), nullptr);
         }},
    // Permissions, for a user they bind.
    {.name = "SourceWithoutReadPermission",
     .setup =
         [](World& w) {
           w.Write("A/QUILET01.INS", kDisk1);
           fs::permissions(w.dir.path() / "C", fs::perms::all);
           fs::permissions(w.dir.path() / "A",
                           fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
           w.cwd = w.dir.path();
           w.asOtherUser = true;
         },
     .keys = "q",
     .exitCode = 2,
     .message = "qlsetup: cannot find A:\\quilet*.ins"},
    {.name = "InstallListWithoutReadPermission",
     .setup =
         [](World& w) {
           fs::permissions(w.Write("A/QUILET01.INS", kDisk1), fs::perms::owner_write);
           fs::permissions(w.dir.path() / "C", fs::perms::all);
           w.cwd = w.dir.path();
           w.asOtherUser = true;
         },
     .keys = "q",
     .exitCode = 2,
     .message = "qlsetup: Error opening A:\\QUILET01.INS"},
    // An install list that is no file: never opened, so never waited on.
    {.name = "InstallListIsANamedPipe",
     .setup =
         [](World& w) { ASSERT_EQ(mkfifo((w.dir.path() / "A/QUILET01.INS").c_str(), 0644), 0); },
     .keys = "q",
     .exitCode = 2,
     .message = "qlsetup: cannot find A:\\quilet*.ins"},
    {.name = "InstallListLinksToDevZero",
     .setup = [](World& w) { fs::create_symlink("/dev/zero", w.dir.path() / "A/QUILET01.INS"); },
     .keys = "q",
     .exitCode = 2,
     .message = "qlsetup: cannot find A:\\quilet*.ins"},
    {.name = "InstallListLinksToAPipeOnTheDisk",
     .setup =
         [](World& w) {
           ASSERT_EQ(mkfifo((w.dir.path() / "A/PIPE").c_str(), 0644), 0);
           fs::create_symlink(w.dir.path() / "A/PIPE", w.dir.path() / "A/QUILET01.INS");
         },
     .keys = "q",
     .exitCode = 2,
     .message = "qlsetup: cannot find A:\\quilet*.ins"},
    {.name = "NamedPipeBesideARealList",
     .setup =
         [](World& w) {
           ASSERT_EQ(mkfifo((w.dir.path() / "A/QUILET01.INS").c_str(), 0644), 0);
           w.Write("A/QUILET02.INS", kDisk1);
           w.Write("A/TEX.ZIP", "zip");
         },
     .keys = "a",
     .batch = kTexBatch},
};

INSTANTIATE_TEST_SUITE_P(Limits, Limits, ::testing::ValuesIn(kLimits),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ql
