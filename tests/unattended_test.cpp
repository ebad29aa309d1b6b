// qlsetup --install NAME,...: the sample distribution chosen by package name,
// into folders and images, against the same install by keys; names on no
// disk; --dry-run's plan, which changes nothing and names the batch lines
// the real run then runs. Real folders, images (mtools) and archivers.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "shell/shell_test_support.h"
#include "tests/test_support.h"

namespace ql {
namespace {

namespace fs = std::filesystem;

const std::string kHostPath = "PATH=/usr/local/bin:/usr/bin:/bin";
const std::vector<std::string> kEnv = {kHostPath};

test::ProcessResult Qlsetup(const std::vector<std::string>& args, const std::string& keys,
                            const fs::path& cwd) {
  std::vector<std::string> argv = {test::BinPath("qlsetup")};
  argv.insert(argv.end(), args.begin(), args.end());
  return test::RunProgram(argv, kEnv, keys, cwd);
}

// Every file below a folder, by its path there, with its bytes.
std::map<std::string, std::string> Tree(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    files[name] = entry.is_directory() ? std::string("<dir>") : test::ReadFileBytes(entry.path());
  }
  return files;
}

// A FAT image's files, copied out with mtools.
std::map<std::string, std::string> ImageTree(const fs::path& image, const fs::path& scratch) {
  fs::create_directories(scratch);
  const test::ProcessResult copy = test::RunProgram(
      {"/usr/bin/mcopy", "-s", "-n", "-i", image.string(), "::/", scratch.string()}, kEnv, "", "/");
  EXPECT_EQ(copy.exitCode, 0) << copy.out;
  return Tree(scratch);
}

// A blank 10 MB hard-disk image.
fs::path BlankImage(const fs::path& image) {
  test::RunProgram({"/usr/bin/truncate", "-s", "10M", image.string()}, kEnv, "", "/");
  const test::ProcessResult made = test::RunProgram(
      {"/usr/bin/mformat", "-i", image.string(), "-T", "20480", "-h", "16", "-s", "63", "::"}, kEnv,
      "", "/");
  EXPECT_EQ(made.exitCode, 0) << made.out;
  return image;
}

std::string Queue(const std::string& ext) {
  return "A=" + test::SampleDisk("disk1" + ext).string() + "," +
         test::SampleDisk("disk2" + ext).string();
}

const std::string kNames = "base,fonts,envtools";
// The same choices by keys: A, B, C and Quit on disk 1, the key for disk 2,
// Quit there.
const std::string kKeys = "ABCQ Q";

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The sample queue, once by keys and once by name, gives the same files,
// into a folder and into an image. Keys waiting on standard input are not
// the installer's: it reads only the keys the names give.
struct SameCase {
  const char* name;
  const char* disks;  // "" for the folders, ".img" for the images
  bool imageDestination;
};
class ByName : public testing::TestWithParam<SameCase> {};
TEST_P(ByName, InstallsWhatTheKeysInstall) {
  const SameCase& c = GetParam();
  test::TempDir dir;
  std::map<std::string, std::string> trees[2];
  for (int byName = 0; byName < 2; ++byName) {
    const std::string run = byName ? "names" : "keys";
    const fs::path dest =
        c.imageDestination ? BlankImage(dir.path() / (run + ".img")) : dir.path() / run;
    const fs::path log = dir.path() / (run + ".log");
    std::vector<std::string> args = {"--drive", Queue(c.disks), "--drive", "C=" + dest.string(),
                                     "--log",   log.string(),   "a",       "c"};
    if (byName) args.insert(args.begin(), {"--install", kNames});
    const test::ProcessResult result = Qlsetup(args, byName ? "QQQQ" : kKeys, dir.path());
    // By keys disk 2 installs nothing, which is less than all; by name
    // nothing there was asked for.
    EXPECT_EQ(result.exitCode, byName ? 0 : 1) << result.out;
    EXPECT_TRUE(Has(result.out, "A:\\SETUP.BAT: package script run")) << result.out;
    trees[byName] = c.imageDestination ? ImageTree(dest, dir.path() / (run + ".tree")) : Tree(dest);
    if (!byName) continue;
    EXPECT_FALSE(Has(result.out, "Insert disk 2")) << result.out;
    EXPECT_TRUE(Has(result.out, "Disk 2 (disk2" + std::string(c.disks) + ") in drive A:"))
        << result.out;
    EXPECT_TRUE(Has(result.out, "unattended: --install " + kNames)) << result.out;
    EXPECT_TRUE(Has(result.out, "nothing asked for is on this disk")) << result.out;
    const std::string logged = test::ReadFileBytes(log);
    EXPECT_TRUE(Has(logged, "qlsetup --install " + kNames + ": unattended")) << logged;
    EXPECT_TRUE(Has(logged, "  unattended: --install " + kNames)) << logged;
  }
  EXPECT_TRUE(trees[1].count("EMTEX/SET_TEX.BAT"));
  EXPECT_TRUE(trees[1].count("EMTEX/BIN/TEX.EXE"));
  EXPECT_TRUE(trees[1].count("EMTEX/TFM/CMR10.TFM"));
  EXPECT_EQ(trees[0], trees[1]);
}
INSTANTIATE_TEST_SUITE_P(Unattended, ByName,
                         testing::Values(SameCase{"Folders", "", false},
                                         SameCase{"Images", ".img", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// What the names choose on the disks, as the plan and the exit code say.
struct NamesCase {
  const char* name;
  std::string install;
  std::string disks;  // the --drive A=... value; "" for the sample queue
  int exitCode;
  std::vector<std::string> plans;         // each in the plan (--dry-run)
  std::vector<std::string> says;          // each in what the run prints
  std::vector<std::string> saysNot = {};  // in neither
};
class Names : public testing::TestWithParam<NamesCase> {};
TEST_P(Names, ChooseInTheListsOrder) {
  const NamesCase& c = GetParam();
  test::TempDir dir;
  for (const bool dryRun : {true, false}) {
    std::vector<std::string> args = {"--install", c.install,
                                     "--drive",   c.disks.empty() ? Queue("") : c.disks,
                                     "--drive",   "C=" + (dir.path() / "dosc").string(),
                                     "a",         "c"};
    if (dryRun) args.insert(args.begin(), "--dry-run");
    const test::ProcessResult run = Qlsetup(args, "", dir.path());
    for (const std::string& text : c.saysNot) EXPECT_FALSE(Has(run.out, text)) << run.out;
    if (dryRun) {
      // The plan's exit code is the run's but for the session's own
      // failures, which no plan can foresee.
      EXPECT_EQ(run.exitCode, c.exitCode == 2 ? 0 : c.exitCode) << run.out;
      for (const std::string& text : c.plans)
        EXPECT_TRUE(Has(run.out, text)) << text << "\n" << run.out;
      EXPECT_FALSE(fs::exists(dir.path() / "dosc"));
      continue;
    }
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
    for (const std::string& text : c.says)
      EXPECT_TRUE(Has(run.out, text)) << text << "\n" << run.out;
  }
}
const std::string kDisk1 = "A=" + test::SampleDisk("disk1").string();
INSTANTIATE_TEST_SUITE_P(
    Unattended, Names,
    testing::Values(
        // Any case, an archive's name or a script's, in the list's order.
        NamesCase{"ScriptNameAndCase",
                  "SETUP,Fonts",
                  kDisk1,
                  0,
                  {"  B Fonts: Computer Modern", "metrics (ARJ archive)\n      C:\n",
                   "  C SETUP: Environment"},
                  {"A:\\FONTS.ARJ: 3 files", "A:\\SETUP.BAT: package script run"},
                  {"BASE.ZIP", "base.zip", "Not installed", "Not on any disk"}},
        // A name on no disk of the session: the rest goes in, the end says so.
        NamesCase{"ANameOnNoDisk",
                  "base,envtools,nosuch",
                  "",
                  1,
                  {"  A base: TeX program", "Not on any disk: nosuch\n"},
                  {"Not installed: nosuch: on no disk of the session", "A:\\BASE.ZIP: 3 files"}},
        NamesCase{"ANameOnlyOnDisk2WithoutIt",
                  "base,graphics",
                  kDisk1,
                  1,
                  {"Not on any disk: graphics"},
                  {"Not installed: graphics: on no disk of the session"}},
        // A name on the next disk is no error while disk 1 runs.
        NamesCase{"ANameOnTheNextDisk",
                  "base,envtools,graphics",
                  "",
                  0,
                  {"  A graphics: Graphics macros", "      A:\\grinst A C\n"},
                  {"A:\\GRINST.BAT: package script run"},
                  {"Not installed", "Not on any disk"}},
        // Install Everything leaves the scripts out and says so.
        NamesCase{"Everything",
                  "everything",
                  "",
                  2,
                  {"  Y everything: Install Everything", "      arj x -jycno A:\\*.arj\n",
                   "skipped by Install Everything (a package script): envtools (SETUP.BAT)",
                   "skipped by Install Everything (a package script): bibtex (BIBINST.BAT)"},
                  {"not run: envtools (SETUP.BAT), a package script, which Install Everything "
                   "leaves out",
                   "not run: graphics (GRINST.BAT)", "A:\\FONTS.ARJ: 3 files installed",
                   // Without envtools' set_tex.bat disk 2 refuses.
                   "Failed: EMTEXDIR not found"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Mistakes in the options are refused before anything runs.
TEST(Unattended, MistakesAreRefused) {
  test::TempDir dir;
  const std::vector<std::vector<std::string>> mistakes = {
      {"--dry-run", "a", "c"},
      {"--install", "", "a", "c"},
      {"--install", "base,,fonts", "a", "c"},
      {"--install", "everything,base", "a", "c"},
      {"--install", "toolongname", "a", "c"},
      {"--install", "-", "a", "c"},
      {"--install", "base", "--install", "fonts", "a", "c"}};
  for (const auto& args : mistakes) {
    std::vector<std::string> line = {"--drive", kDisk1, "--drive",
                                     "C=" + (dir.path() / "dosc").string()};
    line.insert(line.end(), args.begin(), args.end());
    const test::ProcessResult run = Qlsetup(line, "", dir.path());
    EXPECT_EQ(run.exitCode, 2) << args[1] << "\n" << run.out;
    EXPECT_TRUE(Has(run.out, "Try 'qlsetup --help'")) << run.out;
    EXPECT_FALSE(fs::exists(dir.path() / "dosc"));
  }
}

// The lines each choice's batch runs, as the plan lists them (indented
// six blanks under their choice).
std::vector<std::vector<std::string>> PlannedBatches(const std::string& plan) {
  std::vector<std::vector<std::string>> batches;
  std::istringstream in(plan);
  bool inBatch = false;
  for (std::string line; std::getline(in, line);) {
    const bool batchLine = line.rfind("      ", 0) == 0;
    if (batchLine && !inBatch) batches.emplace_back();
    if (batchLine) batches.back().push_back(line.substr(6));
    inBatch = batchLine;
  }
  return batches;
}

// The commands the batches ran, as the log shows them after the prompt.
std::vector<std::string> LoggedCommands(const std::string& log) {
  std::vector<std::string> commands;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    const size_t prompt = line.find('>');
    if (line.size() > 3 && line[1] == ':' && line[2] == '\\' && prompt != std::string::npos)
      commands.push_back(line.substr(prompt + 1));
  }
  return commands;
}

// --dry-run reads the images and writes none of them, nor the destination;
// the batch lines it plans are the ones the real run then runs, in order.
TEST(Unattended, DryRunChangesNothingAndPlansWhatRuns) {
  test::TempDir dir;
  const fs::path disk1 = dir.path() / "disk1.img", disk2 = dir.path() / "disk2.img";
  fs::copy_file(test::SampleDisk("disk1.img"), disk1);
  fs::copy_file(test::SampleDisk("disk2.img"), disk2);
  const fs::path dest = BlankImage(dir.path() / "dosc.img");
  const std::string before1 = test::ReadFileBytes(disk1), before2 = test::ReadFileBytes(disk2),
                    beforeDest = test::ReadFileBytes(dest);
  const auto listing = [&] { return Tree(dir.path()); };
  const std::map<std::string, std::string> beforeAll = listing();
  const std::vector<std::string> drives = {
      "--install", "base,fonts,envtools,graphics",
      "--drive",   "A=" + disk1.string() + "," + disk2.string(),
      "--drive",   "C=" + dest.string(),
      "a",         "c"};
  std::vector<std::string> dry = drives;
  dry.insert(dry.begin(), "--dry-run");
  const test::ProcessResult plan = Qlsetup(dry, "", dir.path());
  EXPECT_EQ(plan.exitCode, 0) << plan.out;
  EXPECT_EQ(test::ReadFileBytes(disk1), before1);
  EXPECT_EQ(test::ReadFileBytes(disk2), before2);
  EXPECT_EQ(test::ReadFileBytes(dest), beforeDest);
  EXPECT_EQ(listing(), beforeAll);  // nothing left beside them either
  for (const char* part :
       {"Disk 1 (disk1.img) in drive A:\n  disk 01: 1  Quillet sample disk 1: base system\n",
        "Disk 2 (disk2.img) in drive A:\n  disk 02: 2  Quillet sample disk 2: extras\n",
        "  A base: TeX program, plain format and tools (ZIP archive)\n      C:\n      cd C:\\\n"
        "      unzip -x -C -o A:\\base.zip\n      cd C:\\emtex\n      qlsetup A C\n",
        "      A:\\setup A C\n    then the script goes on in place of the install batch\n",
        "      A:\\grinst A C\n"})
    EXPECT_TRUE(Has(plan.out, part)) << part << "\n" << plan.out;
  const std::vector<std::vector<std::string>> batches = PlannedBatches(plan.out);
  ASSERT_EQ(batches.size(), 4u) << plan.out;

  std::vector<std::string> real = drives;
  const fs::path log = dir.path() / "run.log";
  real.insert(real.begin(), {"--log", log.string()});
  const test::ProcessResult run = Qlsetup(real, "", dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.out;
  const std::vector<std::string> commands = LoggedCommands(test::ReadFileBytes(log));
  size_t at = 0;
  for (const std::vector<std::string>& batch : batches) {
    // Each planned batch, line for line, after the one before it.
    bool found = false;
    for (; !found && at + batch.size() <= commands.size(); ++at)
      found = std::equal(batch.begin(), batch.end(), commands.begin() + static_cast<long>(at));
    EXPECT_TRUE(found) << batch.front() << " ... " << batch.back();
  }
  EXPECT_NE(test::ReadFileBytes(dest), beforeDest);
}

}  // namespace
}  // namespace ql
