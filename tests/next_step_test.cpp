// The end of a session says where the files are and how to start DOSBox on
// them, and --dosbox-conf writes a configuration that the real dosbox
// starts on, headless, seeing the installed tree.
#include "shell/next_step.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/shell_test_support.h"
#include "tests/test_support.h"

namespace ql {
namespace {

namespace fs = std::filesystem;

const std::string kHostPath = "PATH=/usr/local/bin:/usr/bin:/bin";

void Run(const std::vector<std::string>& argv, const fs::path& cwd) {
  const test::ProcessResult r = test::RunProgram(argv, {kHostPath, "MTOOLSRC=/dev/null"}, "", cwd);
  ASSERT_EQ(r.exitCode, 0) << argv[0] << ": " << r.out;
}

// The README's blank hard-disk image: 100 MB of FAT16, no partition table.
fs::path BlankHardDisk(const fs::path& dir) {
  const fs::path image = dir / "dosc.img";
  Run({"/usr/bin/truncate", "-s", "100M", image.string()}, dir);
  Run({"/usr/bin/mformat", "-i", image.string(), "-T", "204800", "-h", "16", "-s", "63", "-v",
       "DOSC", "::"},
      dir);
  return image;
}

TEST(NextStep, TheDosboxLineOfEachKindOfDrive) {
  test::TempDir dir;
  const fs::path hard = BlankHardDisk(dir.path());
  const fs::path floppy = fs::path(QL_SAMPLES_DIR) / "disk1.img";
  std::string error;
  EXPECT_EQ(DosboxMountLine('C', hard.string(), false, error),
            "imgmount c \"" + hard.string() + "\" -size 512,63,16,203");
  EXPECT_EQ(DosboxMountLine('A', floppy.string(), true, error),
            "imgmount a \"" + floppy.string() + "\" -t floppy");
  EXPECT_EQ(DosboxMountLine('C', dir.path().string(), false, error),
            "mount c \"" + dir.path().string() + "\"");
  EXPECT_EQ(DosboxMountLine('A', dir.path().string(), true, error),
            "mount a \"" + dir.path().string() + "\" -t cdrom");
  const fs::path junk = dir.Write("junk.img", std::string(4096, 'x'));
  EXPECT_EQ(DosboxMountLine('C', junk.string(), false, error), std::nullopt);
  EXPECT_NE(error.find("junk.img"), std::string::npos) << error;
}

// The README's road: both sample images into a new hard-disk image, then
// DOSBox on the configuration qlsetup wrote.
TEST(NextStep, DosboxStartsOnTheConfigurationAndSeesTheTree) {
  const fs::path dosbox = "/usr/bin/dosbox";
  if (!fs::exists(dosbox)) GTEST_SKIP() << "dosbox is not installed";
  test::TempDir dir;
  const fs::path image = BlankHardDisk(dir.path());
  const fs::path disk1 = fs::path(QL_SAMPLES_DIR) / "disk1.img";
  const fs::path disk2 = fs::path(QL_SAMPLES_DIR) / "disk2.img";
  const fs::path conf = dir.path() / "dosbox.conf";
  const test::ProcessResult run = test::RunProgram(
      {test::BinPath("qlsetup"), "--drive", "A=" + disk1.string() + "," + disk2.string(), "--drive",
       "C=dosc.img", "--dosbox-conf", "dosbox.conf", "a", "c"},
      {kHostPath, "HOME=" + dir.path().string()}, "ABCQ ABYQ", dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.out;
  const std::string summary = run.out.substr(run.out.rfind("Summary of the queue"));
  for (const std::string& line :
       {"The files: C: is the host image " + image.string() + "\r\n",
        "Next, in DOSBox: imgmount c \"" + image.string() + "\" -size 512,63,16,203\r\n",
        std::string("                 \\EMTEX\\SET_TEX.BAT\r\n"),
        "Or all of it: dosbox -conf " + conf.string() + "\r\n",
        "The log: " + dir.path().string() + "/.local/state/qlsetup/qlsetup-"})
    EXPECT_NE(summary.find(line), std::string::npos) << line << "\n" << summary;

  // Its own settings and commands after the file's, as a second -conf.
  const fs::path out = dir.MakeDir("out");
  const fs::path probe = dir.Write("probe.conf",
                                   "[sdl]\noutput=surface\n[mixer]\nnosound=true\n[autoexec]\n"
                                   "mount e \"" +
                                       out.string() +
                                       "\"\ndir c:\\emtex\\texinput > e:\\tex.txt\n"
                                       "echo %EMTEXDIR% > e:\\env.txt\nexit\n");
  const test::ProcessResult box = test::RunProgram(
      {"/usr/bin/timeout", "30", dosbox.string(), "-conf", conf.string(), "-conf", probe.string()},
      {"HOME=" + dir.path().string(), "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy",
       "PATH=/usr/bin:/bin"},
      "", dir.path());
  ASSERT_EQ(box.exitCode, 0) << box.out;
  const std::string listing = test::ReadFileBytes(out / "TEX.TXT");
  for (const char* name : {"PLAIN    TEX", "GRAPHICS STY"})
    EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;
  // SET_TEX.BAT ran.
  EXPECT_EQ(test::ReadFileBytes(out / "ENV.TXT"), "C:\\EMTEX\r\n");
}

// A folder destination: the mount line; --no-log names no log.
TEST(NextStep, AFolderIsMountedAndNoLogIsNamedWithoutOne) {
  test::TempDir dir;
  test::CopyTree(test::SampleDisk("disk1"), dir.path() / "disk1");
  const fs::path dosc = dir.MakeDir("dosc");
  const test::ProcessResult run = test::RunProgram(
      {test::BinPath("qlsetup"), "--no-log", "--drive", "A=disk1", "--drive", "C=dosc", "a", "c"},
      {kHostPath, "HOME=" + dir.path().string()}, "AQ", dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find("The files: C: is the host folder " + dosc.string() +
                         "\r\nNext, in DOSBox: mount c \"" + dosc.string() + "\"\r\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("The log: "), std::string::npos) << run.out;
  EXPECT_FALSE(fs::exists(dir.path() / ".local"));
}

// The default log: a new file for each session, the newest 10 kept.
TEST(NextStep, TheLastTenLogsAreKept) {
  test::TempDir dir;
  test::CopyTree(test::SampleDisk("disk1"), dir.path() / "disk1");
  dir.MakeDir("dosc");
  const fs::path logs = dir.path() / "state/qlsetup";
  for (int i = 0; i < 12; ++i)
    dir.Write("state/qlsetup/qlsetup-20000101-0000" + std::to_string(10 + i) + "-1.log", "old");
  dir.Write("state/qlsetup/notes.txt", "mine");
  const test::ProcessResult run = test::RunProgram(
      {test::BinPath("qlsetup"), "--drive", "A=disk1", "--drive", "C=dosc", "a", "c"},
      {kHostPath, "HOME=/nonexistent", "XDG_STATE_HOME=" + (dir.path() / "state").string()}, "Q",
      dir.path());
  EXPECT_EQ(run.exitCode, 1) << run.out;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(logs))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 11u);  // ten logs and the user's own file
  EXPECT_EQ(names.front(), "notes.txt");
  EXPECT_EQ(names[1], "qlsetup-20000101-000013-1.log");  // the three oldest went
  const std::string newest = (logs / names.back()).string();
  EXPECT_NE(run.out.find("The log: " + newest + "\r\n"), std::string::npos) << run.out;
  EXPECT_NE(test::ReadFileBytes(newest).find("Summary of this qlsetup session:"),
            std::string::npos);
}

// A user's file written whole: through a link, the file it leads to is
// replaced and the link stays; a new one gets 0666 less the umask.
TEST(NextStep, AUsersFileKeepsItsLinkAndANewOneFollowsTheUmask) {
  test::TempDir dir;
  const std::filesystem::path real = dir.Write("real.conf", "old");
  std::filesystem::create_symlink(real, dir.path() / "link.conf");
  std::string error;
  ASSERT_TRUE(WriteUserFile((dir.path() / "link.conf").string(), "new", error)) << error;
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "link.conf"));
  EXPECT_EQ(test::ReadFileBytes(real), "new");

  const mode_t before = umask(027);
  const bool made = WriteUserFile((dir.path() / "new.conf").string(), "text", error);
  umask(before);
  ASSERT_TRUE(made) << error;
  struct stat st {};
  ASSERT_EQ(stat((dir.path() / "new.conf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"link.conf", "new.conf", "real.conf"}));
}

}  // namespace
}  // namespace ql
